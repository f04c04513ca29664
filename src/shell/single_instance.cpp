#include "shell/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "utils/fs_util.hpp"
#include "utils/process.hpp"

namespace zorvik {

namespace {

constexpr const char* kSocketName = "instance.sock";
constexpr const char* kLockName = "instance.lock";
constexpr std::size_t kMaxPending = 16;
constexpr char kAck = 'k';

using Clock = std::chrono::steady_clock;

int remaining_ms(Clock::time_point deadline) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Reads or writes exactly `n` bytes before the deadline.
bool io_exact(int fd, char* buf, std::size_t n, Clock::time_point deadline, bool writing) {
    std::size_t done = 0;
    while (done < n) {
        pollfd p{fd, static_cast<short>(writing ? POLLOUT : POLLIN), 0};
        int r = ::poll(&p, 1, remaining_ms(deadline));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        ssize_t k = writing ? ::send(fd, buf + done, n - done, MSG_NOSIGNAL)
                            : ::recv(fd, buf + done, n - done, 0);
        if (k < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (k <= 0) return false;
        done += static_cast<std::size_t>(k);
    }
    return true;
}

std::expected<sockaddr_un, std::string> socket_address(const fs::path& path) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string s = path.string();
    if (s.size() >= sizeof(addr.sun_path))
        return std::unexpected(fmt::format("socket path too long: {}", s));
    std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
    return addr;
}

// cwd, then each argument, each followed by NUL; arguments cannot hold NUL themselves.
std::string encode(const SecondLaunch& launch) {
    std::string body = launch.cwd;
    body.push_back('\0');
    for (const auto& a : launch.args) {
        body += a;
        body.push_back('\0');
    }
    return body;
}

std::optional<SecondLaunch> decode(std::string_view body) {
    if (body.empty() || body.back() != '\0') return std::nullopt;
    SecondLaunch out;
    bool first = true;
    std::size_t start = 0;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '\0') continue;
        std::string part(body.substr(start, i - start));
        if (first)
            out.cwd = std::move(part);
        else
            out.args.push_back(std::move(part));
        first = false;
        start = i + 1;
    }
    return out;
}

std::expected<void, std::string> hand_over(const fs::path& socket_path, const SecondLaunch& self,
                                           std::chrono::milliseconds timeout) {
    std::string body = encode(self);
    if (body.size() > MAX_HANDOVER_BYTES)
        return std::unexpected(std::string("arguments too large to hand over"));
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(addr.error());

    const auto deadline = Clock::now() + timeout;
    std::string last_error = "timed out";
    // The lock holder may not listen yet: retry until the deadline.
    while (Clock::now() < deadline) {
        Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd) return std::unexpected(os_error(errno));
        // A full backlog blocks connect on a Unix socket; the send timeout bounds that wait.
        const int left = std::max(remaining_ms(deadline), 1);
        timeval tv{left / 1000, (left % 1000) * 1000};
        ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) != 0) {
            last_error = os_error(errno);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            continue;
        }
        std::uint32_t n = static_cast<std::uint32_t>(body.size());
        char header[4] = {static_cast<char>(n >> 24), static_cast<char>(n >> 16),
                          static_cast<char>(n >> 8), static_cast<char>(n)};
        char ack = 0;
        if (io_exact(fd.get(), header, 4, deadline, true) &&
            io_exact(fd.get(), body.data(), body.size(), deadline, true) &&
            io_exact(fd.get(), &ack, 1, deadline, false) && ack == kAck) {
            return {};
        }
        return std::unexpected(std::string("the running instance did not accept the launch"));
    }
    return std::unexpected(fmt::format("the running instance did not answer: {}", last_error));
}

}  // namespace

struct InstanceServer::Impl {
    Fd lock_fd;
    Fd listen_fd;
    Fd wake_fd;
    fs::path socket_path;
    ClaimOptions options;
    std::thread thread;

    std::mutex mu;
    SecondLaunchHandler handler;
    std::deque<SecondLaunch> pending;

    void serve() {
        for (;;) {
            pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
            int r = ::poll(fds, 2, -1);
            if (r < 0) {
                if (errno == EINTR) continue;
                return;
            }
            if (fds[1].revents) return;
            if (!(fds[0].revents & POLLIN)) continue;
            Fd conn(::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!conn) continue;
            if (auto launch = receive(conn.get())) deliver(std::move(*launch));
        }
    }

    std::optional<SecondLaunch> receive(int fd) {
        ucred cred{};
        socklen_t len = sizeof cred;
        if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 ||
            cred.uid != ::geteuid()) {
            return std::nullopt;
        }
        const auto deadline = Clock::now() + options.read_timeout;
        unsigned char header[4];
        if (!io_exact(fd, reinterpret_cast<char*>(header), 4, deadline, false)) return std::nullopt;
        std::uint32_t n = (std::uint32_t{header[0]} << 24) | (std::uint32_t{header[1]} << 16) |
                          (std::uint32_t{header[2]} << 8) | std::uint32_t{header[3]};
        if (n == 0 || n > MAX_HANDOVER_BYTES) return std::nullopt;
        std::string body(n, '\0');
        if (!io_exact(fd, body.data(), n, deadline, false)) return std::nullopt;
        auto launch = decode(body);
        if (!launch) return std::nullopt;
        char ack = kAck;
        io_exact(fd, &ack, 1, deadline, true);
        return launch;
    }

    void deliver(SecondLaunch launch) {
        SecondLaunchHandler h;
        {
            std::lock_guard lock(mu);
            if (!handler) {
                if (pending.size() < kMaxPending) pending.push_back(std::move(launch));
                return;
            }
            h = handler;
        }
        h(std::move(launch));
    }
};

InstanceServer::InstanceServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {
    impl_->thread = std::thread([impl = impl_.get()] { impl->serve(); });
}

InstanceServer::~InstanceServer() {
    std::uint64_t one = 1;
    [[maybe_unused]] auto w = ::write(impl_->wake_fd.get(), &one, sizeof one);
    if (impl_->thread.joinable()) impl_->thread.join();
    ::unlink(impl_->socket_path.c_str());
}

void InstanceServer::set_handler(SecondLaunchHandler handler) {
    std::deque<SecondLaunch> waiting;
    {
        std::lock_guard lock(impl_->mu);
        impl_->handler = handler;
        waiting.swap(impl_->pending);
    }
    for (auto& launch : waiting) handler(std::move(launch));
}

std::expected<fs::path, std::string> prepare_private_dir(const fs::path& dir) {
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        return std::unexpected(fmt::format("cannot create {}: {}", dir.string(), os_error(errno)));
    }
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0)
        return std::unexpected(fmt::format("{}: {}", dir.string(), os_error(errno)));
    if (!S_ISDIR(st.st_mode))
        return std::unexpected(fmt::format("{} is not a directory", dir.string()));
    if (st.st_uid != ::geteuid())
        return std::unexpected(fmt::format("{} belongs to another user", dir.string()));
    if ((st.st_mode & 077) != 0 && ::chmod(dir.c_str(), 0700) != 0) {
        return std::unexpected(
            fmt::format("cannot make {} private: {}", dir.string(), os_error(errno)));
    }
    return dir;
}

std::expected<fs::path, std::string> instance_dir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') {
        struct stat st {};
        if (::stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
            if (auto dir = prepare_private_dir(fs::path(runtime) / "dev.zorvik.desktop"))
                return dir;
        }
    }
    return prepare_private_dir(fs::path("/tmp") /
                               fmt::format("dev.zorvik.desktop-{}", ::geteuid()));
}

std::expected<InstanceClaim, InstanceError> claim_instance(const fs::path& dir,
                                                           const SecondLaunch& self,
                                                           ClaimOptions options) {
    const fs::path socket_path = dir / kSocketName;
    auto addr = socket_address(socket_path);
    if (!addr) return std::unexpected(InstanceError{addr.error()});

    // The lock, not the socket, decides who is first: a killed instance releases it with its
    // last descriptor, and close-on-exec keeps children from holding it past the app.
    Fd lock_fd(::open((dir / kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!lock_fd)
        return std::unexpected(
            InstanceError{fmt::format("cannot open the instance lock: {}", os_error(errno))});
    if (::flock(lock_fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK)
            return std::unexpected(
                InstanceError{fmt::format("cannot lock the instance lock: {}", os_error(errno))});
        auto sent = hand_over(socket_path, self, options.handover_timeout);
        if (!sent) return std::unexpected(InstanceError{sent.error(), true});
        return InstanceClaim{HandedOver{}};
    }

    // A socket left by an instance that was killed is stale: nobody holds the lock.
    ::unlink(socket_path.c_str());
    auto impl = std::make_unique<InstanceServer::Impl>();
    impl->options = options;
    impl->socket_path = socket_path;
    impl->listen_fd = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!impl->listen_fd) return std::unexpected(InstanceError{os_error(errno)});
    if (::bind(impl->listen_fd.get(), reinterpret_cast<const sockaddr*>(&*addr), sizeof(*addr)) !=
            0 ||
        ::listen(impl->listen_fd.get(), 16) != 0) {
        return std::unexpected(InstanceError{
            fmt::format("cannot listen on {}: {}", socket_path.string(), os_error(errno))});
    }
    impl->wake_fd = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!impl->wake_fd) return std::unexpected(InstanceError{os_error(errno)});
    impl->lock_fd = std::move(lock_fd);
    return InstanceClaim{std::make_unique<InstanceServer>(std::move(impl))};
}

}  // namespace zorvik
