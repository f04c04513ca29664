/*
 * Tests claim_instance. The first caller takes a lock in a private directory and gets an
 * InstanceServer on instance.sock; later callers connect, send their arguments and working
 * directory, and get HandedOver once the server acknowledges with one byte. A message is a
 * four-byte big-endian length followed by the working directory and each argument, each ending in
 * a NUL, as built by hand in OtherUsersAreRefused. The server keeps launches until a handler is
 * set. It drops malformed or foreign clients without acknowledging them and keeps serving. Claims
 * must end in an error, not a hang, when the lock holder does not answer in time.
 */
#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "support/support.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

// Collects the launches a server hands to its handler.
struct Inbox {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<SecondLaunch> got;

    // The handler runs on the server's thread; got is guarded by mu, and notify_all wakes any
    // wait_for.
    SecondLaunchHandler handler() {
        return [this](SecondLaunch l) {
            {
                std::lock_guard lock(mu);
                got.push_back(std::move(l));
            }
            cv.notify_all();
        };
    }
    // Returns false if fewer than n launches arrived within the timeout.
    bool wait_for(std::size_t n, std::chrono::milliseconds timeout = 5s) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, timeout, [&] { return got.size() >= n; });
    }
    std::size_t size() {
        std::lock_guard lock(mu);
        return got.size();
    }
};

class SingleInstanceTest : public ::testing::Test {
  protected:
    // claim_instance expects a directory that prepare_private_dir has already checked; the
    // dereference assumes that step succeeded.
    SingleInstanceTest() { dir = *prepare_private_dir(paths.root() / "run"); }

    std::unique_ptr<InstanceServer> become_first() {
        // The first instance registers its own launch; only later claims are delivered to the
        // handler.
        auto claim = claim_instance(dir, SecondLaunch{{"zorvik"}, "/"}, options);
        EXPECT_TRUE(claim.has_value()) << (claim ? "" : claim.error().message);
        if (!claim || !std::holds_alternative<std::unique_ptr<InstanceServer>>(*claim))
            return nullptr;
        return std::move(std::get<std::unique_ptr<InstanceServer>>(*claim));
    }

    std::expected<InstanceClaim, InstanceError> launch_again(SecondLaunch l) {
        return claim_instance(dir, l, options);
    }

    // A raw client that sends `bytes` and reports whether the server acknowledged.
    bool raw_send(const std::string& bytes) {
        // Returns false when no one listens or no acknowledgement byte arrives within three
        // seconds. MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE.
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = (dir / "instance.sock").string();
        // The path is copied with its terminating NUL; it must fit in sun_path.
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return false;
        (void)!::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        timeval tv{3, 0};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char ack = 0;
        return ::recv(fd.get(), &ack, 1, 0) == 1;
    }

    test::TempPaths paths;
    fs::path dir;
    // Short timeouts keep the refusal tests well under their two-second bounds.
    ClaimOptions options{.handover_timeout = 3000ms, .read_timeout = 500ms};
};

TEST_F(SingleInstanceTest, SecondLaunchHandsOverArgumentsExactly) {
    auto server = become_first();
    ASSERT_TRUE(server);
    Inbox inbox;
    server->set_handler(inbox.handler());

    // Covers a URL argument, an empty working directory, an empty argument, an embedded space,
    // bytes that are not valid UTF-8, and a 100000-byte argument.
    const std::vector<SecondLaunch> launches = {
        {{"/usr/bin/zorvik", "zorvik://auth?code=x"}, "/home/u/projects"},
        {{"zorvik"}, ""},
        {{"zorvik", "", "with space", "caf\xc3\xa9", "\xff\xfe bytes", "--flag=1"}, "/tmp/a b"},
        {{"zorvik", std::string(100000, 'z')}, "/"},
    };
    for (const auto& l : launches) {
        auto r = launch_again(l);
        ASSERT_TRUE(r.has_value()) << r.error().message;
        EXPECT_TRUE(std::holds_alternative<HandedOver>(*r));
    }
    // Launches arrive in the order they were handed over.
    ASSERT_TRUE(inbox.wait_for(launches.size()));
    std::lock_guard lock(inbox.mu);
    for (std::size_t i = 0; i < launches.size(); ++i) {
        EXPECT_EQ(inbox.got[i].args, launches[i].args) << i;
        EXPECT_EQ(inbox.got[i].cwd, launches[i].cwd) << i;
    }
}

TEST_F(SingleInstanceTest, LaunchesBeforeTheHandlerAreKept) {
    auto server = become_first();
    ASSERT_TRUE(server);
    ASSERT_TRUE(launch_again({{"zorvik", "zorvik://early"}, "/"}).has_value());
    Inbox inbox;
    server->set_handler(inbox.handler());
    ASSERT_TRUE(inbox.wait_for(1));
    EXPECT_EQ(inbox.got[0].args[1], "zorvik://early");
}

TEST_F(SingleInstanceTest, StaleSocketDoesNotBlockTheNextStart) {
    // What a killed first instance leaves: a socket file nobody listens on, and no lock holder.
    {
        // Bound and listening, then closed at the end of the block: the socket file remains but
        // nothing accepts on it.
        Fd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::string p = (dir / "instance.sock").string();
        std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
        ASSERT_EQ(::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::listen(fd.get(), 1), 0);
    }
    ASSERT_TRUE(fs::exists(dir / "instance.sock"));
    auto start = std::chrono::steady_clock::now();
    auto server = become_first();
    ASSERT_TRUE(server);
    // Under a second shows that the stale socket was replaced rather than waited on.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
    Inbox inbox;
    server->set_handler(inbox.handler());
    ASSERT_TRUE(launch_again({{"zorvik", "zorvik://after-stale"}, "/"}).has_value());
    ASSERT_TRUE(inbox.wait_for(1));

    // Once the first instance is gone, the next launch becomes first again.
    server.reset();
    // Destroying the server releases the lock, so a new claim becomes first.
    EXPECT_TRUE(become_first());
}

TEST_F(SingleInstanceTest, LockHolderThatDoesNotServeIsAnErrorNotAHang) {
    // flock locks belong to the open file description, so this separate open conflicts with
    // claim_instance's lock even within one process.
    Fd lock(::open((dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    ASSERT_EQ(::flock(lock.get(), LOCK_EX), 0);
    options.handover_timeout = 300ms;

    // Never listens at all.
    auto start = std::chrono::steady_clock::now();
    auto r = launch_again({{"zorvik"}, "/"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().other_instance_runs);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);

    // Listens but never accepts, its backlog full: a blocking connect would wait for ever.
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string p = (dir / "instance.sock").string();
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Backlog 0 plus non-blocking connects until one fails fills the queue, so a further connect
    // could not complete.
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    std::vector<Fd> queued;
    for (int i = 0; i < 64; ++i) {
        Fd c(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (::connect(c.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) break;
        queued.push_back(std::move(c));
    }
    start = std::chrono::steady_clock::now();
    r = launch_again({{"zorvik"}, "/"});
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().other_instance_runs);
    // The claim gives up within the handover timeout and reports that another instance runs.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
}

TEST_F(SingleInstanceTest, BadClientsAreDroppedAndServingGoesOn) {
    auto server = become_first();
    ASSERT_TRUE(server);
    Inbox inbox;
    server->set_handler(inbox.handler());

    // Encodes n as four big-endian bytes, the length prefix of a handover message.
    auto header = [](std::uint32_t n) {
        return std::string{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                           static_cast<char>(n >> 8), static_cast<char>(n)};
    };
    struct Case {
        const char* name;
        std::string bytes;
    };
    // A length above MAX_HANDOVER_BYTES, a zero length, a body without a final NUL, a body shorter
    // than announced, and an immediate close are each refused without an acknowledgement.
    const std::vector<Case> cases = {
        {"over the size cap", header(MAX_HANDOVER_BYTES + 1) + std::string(1024, 'x')},
        {"zero length", header(0)},
        {"body not NUL-terminated", header(3) + "abc"},
        {"short body then silence", header(100) + "abc"},
        {"nothing at all", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(raw_send(c.bytes));
    }
    // A proper launch still goes through afterwards.
    ASSERT_TRUE(launch_again({{"zorvik", "zorvik://ok"}, "/"}).has_value());
    ASSERT_TRUE(inbox.wait_for(1));
    // The bad clients delivered nothing; only the proper launch arrived.
    EXPECT_EQ(inbox.size(), 1u);
}

TEST_F(SingleInstanceTest, OtherUsersAreRefused) {
    // Switching to another user in the child needs root.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto server = become_first();
    ASSERT_TRUE(server);
    Inbox inbox;
    server->set_handler(inbox.handler());
    // Open the directory up so only the peer-credential check stands in the way.
    ::chmod(paths.root().c_str(), 0711);
    ::chmod(dir.c_str(), 0711);
    ::chmod((dir / "instance.sock").c_str(), 0777);
    std::string body = std::string("/") + '\0' + "zorvik" + '\0' + "zorvik://intruder" + '\0';
    std::uint32_t n = static_cast<std::uint32_t>(body.size());
    std::string msg{static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                    static_cast<char>(n >> 8), static_cast<char>(n)};
    msg += body;
    std::string sock = (dir / "instance.sock").string();
    pid_t pid = ::fork();
    if (pid == 0) {
        // Child exit codes: 2 if switching user failed, 3 if the connect failed, 0 if acknowledged
        // and 1 if not.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::memcpy(addr.sun_path, sock.c_str(), sock.size() + 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) ::_exit(3);
        (void)!::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL);
        char ack = 0;
        ::_exit(::recv(fd, &ack, 1, 0) == 1 ? 0 : 1);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1) << "connected, and was not acknowledged";
    // Leaves the server time to deliver a launch it might have accepted late, so an empty inbox
    // means a refusal.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(inbox.size(), 0u);
}

// prepare_private_dir creates a missing directory and tightens an open one to 0700. It refuses a
// symbolic link, a regular file and, when run as root, a directory owned by another user.
TEST(PrivateDir, IsMadePrivateAndChecked) {
    test::TempPaths paths;
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        bool ok;
    };
    const std::vector<Case> cases = {
        {"missing: created", [&] { return paths.root() / "new"; }, true},
        {"too open: tightened",
         [&] {
             fs::create_directory(paths.root() / "open");
             ::chmod((paths.root() / "open").c_str(), 0777);
             return paths.root() / "open";
         },
         true},
        {"a symbolic link",
         [&] {
             fs::create_symlink(paths.root() / "tmp", paths.root() / "link");
             return paths.root() / "link";
         },
         false},
        {"a file",
         [&] {
             std::ofstream(paths.root() / "file") << "x";
             return paths.root() / "file";
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path p = c.make();
        auto r = prepare_private_dir(p);
        // On success the final mode must be exactly 0700, read with lstat so a link is not
        // followed.
        ASSERT_EQ(r.has_value(), c.ok) << (r ? "" : r.error());
        if (c.ok) {
            struct stat st {};
            ASSERT_EQ(::lstat(p.c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0700u);
        }
    }
    // Only root can hand a directory to another owner, so this case runs only then.
    if (::geteuid() == 0) {
        fs::create_directory(paths.root() / "theirs");
        ASSERT_EQ(::chown((paths.root() / "theirs").c_str(), 65534, 65534), 0);
        EXPECT_FALSE(prepare_private_dir(paths.root() / "theirs").has_value());
    }
}

}  // namespace
}  // namespace zorvik
