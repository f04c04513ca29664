// The running copy is this test process (registered on a private bus, with a display of its
// own); later launches are the real app binary, started without a display.
#include "shell/single_instance.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "support/private_bus.hpp"
#include "support/support.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

// An X server of our own, for the running copy's GTK.
class PrivateDisplay {
  public:
    PrivateDisplay() {
        SpawnOptions o;
        o.argv = {"Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "640x480x24"};
        o.err = Stdio::Null;
        auto child = spawn(o);
        if (!child) throw std::runtime_error("Xvfb: " + child.error());
        child_ = std::move(*child);
        std::string number;
        for (;;) {
            pollfd p{child_.stdout_fd().get(), POLLIN, 0};
            if (::poll(&p, 1, 15000) != 1) throw std::runtime_error("Xvfb did not start");
            char c;
            if (::read(child_.stdout_fd().get(), &c, 1) != 1)
                throw std::runtime_error("Xvfb ended");
            if (c == '\n') break;
            number.push_back(c);
        }
        name_ = ":" + number;
    }
    const std::string& name() const { return name_; }

  private:
    Child child_;
    std::string name_;
};

// This process as the running copy, once: a registration lasts as long as the process.
struct RunningCopy {
    test::TempPaths paths;
    test::PrivateBus bus{paths.temp_dir()};
    PrivateDisplay display;
    shell::InstanceClaim claim;
    std::vector<SecondLaunch> received;

    RunningCopy() {
        ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
        ::setenv("DISPLAY", display.name().c_str(), 1);
        ::setenv("NO_AT_BRIDGE", "1", 1);
        static int argc = 1;
        static char name[] = "tests_app";
        static char* args[] = {name, nullptr};
        static char** argv = args;
        claim = shell::claim_instance(argc, argv);
        // The bus goes away before this process does; that must not end the process.
        if (GDBusConnection* c = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
            g_dbus_connection_set_exit_on_close(c, FALSE);
            g_object_unref(c);
        }
        take_launches();
    }
    void take_launches() {
        shell::set_second_launch_handler(
            [this](SecondLaunch l) { received.push_back(std::move(l)); });
    }
};

RunningCopy& running_copy() {
    static RunningCopy copy;
    return copy;
}

// Runs the main context until `done` holds or the time is up; answers `done()`.
bool iterate_until(const std::function<bool()>& done, int timeout_ms = 20000) {
    bool expired = false;
    guint timer = g_timeout_add(
        static_cast<guint>(timeout_ms),
        [](gpointer p) -> gboolean {
            *static_cast<bool*>(p) = true;
            return G_SOURCE_REMOVE;
        },
        &expired);
    while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
    if (!expired) g_source_remove(timer);
    return done();
}

struct Launched {
    std::optional<int> status;  // nullopt: killed, or never ended
    std::string output;         // stdout and stderr together
    bool wrote_files = false;   // anything under its own HOME or XDG directories
};

// The real app started again with `args` in `cwd`, without a display, in directories of its
// own; waits for it to end while this process serves the bus.
Launched launch_again(const std::vector<std::string>& args, const fs::path& cwd) {
    RunningCopy& copy = running_copy();
    test::TempPaths own;
    std::vector<std::string> env_text = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + (own.root() / "home").string(),
        "XDG_DATA_HOME=" + (own.root() / "data").string(),
        "XDG_STATE_HOME=" + (own.root() / "logs").string(),
        "XDG_RUNTIME_DIR=" + (own.root() / "tmp").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + copy.bus.address(),
    };
    // A sanitizer build's copy reads its settings (and suppressions) from these.
    for (const char* name : {"ASAN_OPTIONS", "ASAN_SYMBOLIZER_PATH", "LSAN_OPTIONS",
                             "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            env_text.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {ZORVIK_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<const char*> argv;
    for (auto& a : argv_text) argv.push_back(a.c_str());
    argv.push_back(nullptr);

    std::unique_ptr<GSubprocessLauncher, decltype(&g_object_unref)> launcher(
        g_subprocess_launcher_new(static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                                G_SUBPROCESS_FLAGS_STDERR_MERGE)),
        &g_object_unref);
    g_subprocess_launcher_set_environ(launcher.get(), envp.data());
    g_subprocess_launcher_set_cwd(launcher.get(), cwd.c_str());
    GError* error = nullptr;
    std::unique_ptr<GSubprocess, decltype(&g_object_unref)> child(
        g_subprocess_launcher_spawnv(launcher.get(), argv.data(), &error), &g_object_unref);
    if (!child) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return {};
    }
    struct Wait {
        bool done = false;
        GBytes* out = nullptr;
    } wait;
    g_subprocess_communicate_async(
        child.get(), nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            auto* w = static_cast<Wait*>(p);
            g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &w->out, nullptr,
                                            nullptr);
            w->done = true;
        },
        &wait);
    if (!iterate_until([&] { return wait.done; })) {
        g_subprocess_force_exit(child.get());
        iterate_until([&] { return wait.done; }, 5000);
        ADD_FAILURE() << "the second launch did not end";
    }
    Launched r;
    if (wait.out) {
        gsize n = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(wait.out, &n));
        r.output.assign(data ? data : "", n);
        g_bytes_unref(wait.out);
    }
    if (g_subprocess_get_if_exited(child.get()))
        r.status = g_subprocess_get_exit_status(child.get());
    for (const char* d : {"home", "data", "logs", "tmp"}) {
        if (!fs::is_empty(own.root() / d)) r.wrote_files = true;
    }
    return r;
}

class SingleInstanceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RunningCopy& copy = running_copy();
        ASSERT_FALSE(copy.claim.handed_over);
        ASSERT_EQ(copy.claim.alone, "");
        ASSERT_TRUE(copy.claim.display);
        copy.take_launches();
        copy.received.clear();
    }
    RunningCopy& copy = running_copy();
    test::TempPaths work;
};

TEST_F(SingleInstanceTest, LaterLaunchHandsOverItsCommandLineExactlyAndEnds) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::string cwd;  // under the test's directory
    };
    const std::vector<Case> cases = {
        {"a sign-in link", {"zorvik://auth?code=x"}, "projects"},
        {"no arguments", {}, ""},
        {"odd bytes, blanks, empty and option-like arguments",
         {"", "with space", "caf\xc3\xa9", "\xff\xfe bytes", "--flag=1", "--automation", "-h"},
         "a b"},
        {"a long argument", {std::string(100000, 'z')}, "x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        copy.received.clear();
        fs::path cwd = work.root() / c.cwd;
        fs::create_directories(cwd);
        Launched r = launch_again(c.args, cwd);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "") << "no log line, no display";
        EXPECT_FALSE(r.wrote_files) << "no log or data file of its own";
        ASSERT_EQ(copy.received.size(), 1u);
        std::vector<std::string> expected = {ZORVIK_BINARY};
        expected.insert(expected.end(), c.args.begin(), c.args.end());
        EXPECT_EQ(copy.received[0].args, expected);
        EXPECT_EQ(copy.received[0].cwd, fs::canonical(cwd).string());
    }
}

TEST_F(SingleInstanceTest, LaunchesBeforeTheHandlerAreKept) {
    shell::set_second_launch_handler(nullptr);
    ASSERT_EQ(launch_again({"zorvik://early"}, work.root()).status, 0);
    ASSERT_EQ(launch_again({"zorvik://second"}, work.root()).status, 0);
    EXPECT_TRUE(copy.received.empty());
    copy.take_launches();
    ASSERT_EQ(copy.received.size(), 2u);
    EXPECT_EQ(copy.received[0].args.at(1), "zorvik://early");
    EXPECT_EQ(copy.received[1].args.at(1), "zorvik://second");
}

// Connects a socket to the bus and leaves it as it is.
Fd connect_raw(const fs::path& socket, std::string_view first_bytes) {
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    if (!first_bytes.empty()) {
        EXPECT_EQ(::write(fd.get(), first_bytes.data(), first_bytes.size()),
                  static_cast<ssize_t>(first_bytes.size()));
    }
    return fd;
}

TEST_F(SingleInstanceTest, SilentAndBrokenClientsDoNotStopAHandOver) {
    // Clients that never speak, stop half-way through the handshake, or sit on the bus
    // without a word: the bus serves them, the running copy never sees them.
    std::vector<Fd> silent;
    for (int i = 0; i < 8; ++i) silent.push_back(connect_raw(copy.bus.socket(), ""));
    for (int i = 0; i < 8; ++i)
        silent.push_back(connect_raw(copy.bus.socket(), std::string("\0AUTH EXT", 9)));
    std::vector<GDBusConnection*> idle;
    for (int i = 0; i < 4; ++i) {
        GDBusConnection* c = g_dbus_connection_new_for_address_sync(
            copy.bus.address().c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        ASSERT_NE(c, nullptr);
        g_dbus_connection_set_exit_on_close(c, FALSE);
        idle.push_back(c);
    }
    // A client that calls the hand-over with arguments of the wrong shape gets an error and
    // hands nothing over.
    struct Call {
        bool done = false;
        bool failed = false;
    } call;
    g_dbus_connection_call(
        idle[0], "dev.zorvik.desktop", "/dev/zorvik/desktop", "org.gtk.Application", "CommandLine",
        g_variant_new("(s)", "zorvik://bad"), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer p) {
            auto* c = static_cast<Call*>(p);
            GError* error = nullptr;
            GVariant* reply =
                g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            c->failed = reply == nullptr;
            if (reply) g_variant_unref(reply);
            g_clear_error(&error);
            c->done = true;
        },
        &call);
    ASSERT_TRUE(iterate_until([&] { return call.done; }));
    EXPECT_TRUE(call.failed);
    EXPECT_TRUE(copy.received.empty());

    for (int round = 0; round < 3; ++round) {
        Launched r = launch_again({"zorvik://auth?code=" + std::to_string(round)}, work.root());
        EXPECT_EQ(r.status, 0) << r.output;
    }
    ASSERT_EQ(copy.received.size(), 3u);
    EXPECT_EQ(copy.received[2].args.at(1), "zorvik://auth?code=2");
    for (GDBusConnection* c : idle) {
        g_dbus_connection_close_sync(c, nullptr, nullptr);
        g_object_unref(c);
    }
}

}  // namespace
}  // namespace zorvik
