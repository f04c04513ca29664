// The running copy is this test process (registered on a private bus, with a display of its
// own). Later launches are this same program started again, which the hand-over trusts, or the
// real app binary, to which this process is a foreign owner of the name.
#include "shell/gtk/single_instance.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <thread>

#include "support/fake_notifications.hpp"
#include "support/private_bus.hpp"
#include "support/support.hpp"
#include "types/context.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

constexpr const char* kLaunchAgain = "ZORVIK_TEST_LAUNCH_AGAIN";

// Started again with kLaunchAgain set, this program is a later launch: it claims the instance
// with its own command line and ends with the claim's status, before any test runs.
const bool g_launched_again = [] {
    if (!std::getenv(kLaunchAgain)) return false;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    static std::vector<std::string> args;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\0', at);
        if (end == std::string::npos) end = text.size();
        args.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    static std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int argc = static_cast<int>(args.size());
    char** v = argv.data();
    shell::InstanceClaim claim =
        shell::claim_instance(argc, v, shell::instance_bounds(BuiltinSettings()));
    std::_Exit(claim.handed_over ? *claim.handed_over : 99);
}();

// Started with kServe set to a file, this program is a running copy of its own: it claims the
// instance, says "ready" in that file, writes every later launch's arguments there (one a
// line) and runs until it is killed.
constexpr const char* kServe = "ZORVIK_TEST_SERVE";
const bool g_serving = [] {
    const char* record = std::getenv(kServe);
    if (!record) return false;
    static std::string path = record;
    static int argc = 1;
    static char name[] = "tests_app";
    static char* args[] = {name, nullptr};
    static char** argv = args;
    shell::InstanceClaim claim =
        shell::claim_instance(argc, argv, shell::instance_bounds(BuiltinSettings()));
    if (claim.handed_over || !claim.alone.empty()) std::_Exit(98);
    shell::set_second_launch_handler([](SecondLaunch l) {
        std::ofstream out(path, std::ios::app);
        for (std::size_t i = 1; i < l.args.size(); ++i) out << l.args[i] << "\n";
    });
    std::ofstream(path, std::ios::app) << "ready\n";
    for (;;) g_main_context_iteration(nullptr, TRUE);
}();

fs::path this_program() { return fs::read_symlink("/proc/self/exe"); }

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
        claim = shell::claim_instance(argc, argv, shell::instance_bounds(BuiltinSettings()));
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
    std::string log;            // its own log file
};

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Polls `done` until it holds or 20 s have passed; answers `done()`.
bool eventually(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return done();
}

struct LaunchOptions {
    bool real_app = false;         // the app binary instead of this program
    std::string bus;               // the session bus address; the running copy's when empty
    int wait_ms = 60000;           // how long it may take to end before it is killed
    bool display = false;          // on the running copy's X server
    std::string until_log;         // ended (killed) once its own log holds this text
    fs::path data_home;            // XDG_DATA_HOME; its own when empty
    std::vector<std::string> env;  // more NAME=value entries
    fs::path program;              // this program from another path, when set
};

// A later launch with `args` in `cwd`, without a display, in directories of its own; waits
// for it to end while this process serves the bus.
Launched launch_again(const std::vector<std::string>& args, const fs::path& cwd,
                      const LaunchOptions& options = {}) {
    RunningCopy& copy = running_copy();
    test::TempPaths own;
    std::vector<std::string> env_text = {
        "PATH=" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
        "HOME=" + (own.root() / "home").string(),
        "XDG_DATA_HOME=" +
            (options.data_home.empty() ? own.root() / "data" : options.data_home).string(),
        "XDG_STATE_HOME=" + (own.root() / "logs").string(),
        "XDG_RUNTIME_DIR=" + (own.root() / "tmp").string(),
        "DBUS_SESSION_BUS_ADDRESS=" + (options.bus.empty() ? copy.bus.address() : options.bus),
    };
    if (!options.real_app) env_text.push_back(std::string(kLaunchAgain) + "=1");
    env_text.insert(env_text.end(), options.env.begin(), options.env.end());
    // On the honest path a slow machine (a sanitizer build under load) must not reach the
    // product's bounds; a test of a bound sets its own.
    for (const char* bound : {"ZORVIK_SESSION_BUS_TIMEOUT_MS", "ZORVIK_HAND_OVER_TIMEOUT_MS"}) {
        const std::string key = std::string(bound) + "=";
        if (std::ranges::none_of(options.env,
                                 [&](const std::string& e) { return e.starts_with(key); }))
            env_text.push_back(key + "60000");
    }
    if (options.display) {
        env_text.push_back("DISPLAY=" + copy.display.name());
        env_text.push_back("NO_AT_BRIDGE=1");
    }
    const fs::path log = own.root() / "logs" / "dev.zorvik.desktop" / "logs" / "zorvik.log";
    // A sanitizer build's copy reads its settings (and suppressions) from these.
    for (const char* name : {"ASAN_OPTIONS", "ASAN_SYMBOLIZER_PATH", "LSAN_OPTIONS",
                             "UBSAN_OPTIONS", "TSAN_OPTIONS"}) {
        if (const char* value = std::getenv(name))
            env_text.push_back(std::string(name) + "=" + value);
    }
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {options.real_app           ? std::string(ZORVIK_BINARY)
                                          : !options.program.empty() ? options.program.string()
                                                                     : this_program().string()};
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
    if (!options.until_log.empty()) {
        // The log is read again on every tick of the loop until it says what is awaited.
        guint tick = g_timeout_add(
            50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool seen = iterate_until(
            [&] {
                return wait.done || read_file(log).find(options.until_log) != std::string::npos;
            },
            options.wait_ms);
        g_source_remove(tick);
        EXPECT_TRUE(seen && !wait.done) << "its log never said: " << options.until_log;
        g_subprocess_force_exit(child.get());
    }
    if (!iterate_until([&] { return wait.done; }, options.wait_ms)) {
        g_subprocess_force_exit(child.get());
        iterate_until([&] { return wait.done; }, 5000);
        ADD_FAILURE() << "the second launch did not end";
    }
    Launched r;
    r.log = read_file(log);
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
        std::vector<std::string> expected = {this_program().string()};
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

TEST_F(SingleInstanceTest, AnUpgradeInPlaceStillHandsOver) {
    // A package upgrade replaces the file under the running copy, whose executable is then a
    // removed file; the next launch runs the new file from the same path.
    test::PrivateBus bus(work.root());
    fs::path dir = work.root() / "bin";
    fs::create_directories(dir);
    fs::path program = dir / "zorvik";
    fs::copy_file(this_program(), program);
    fs::path record = work.root() / "received";
    SpawnOptions o;
    o.argv = {program.string()};
    o.env = Env::inherit()
                .set("DBUS_SESSION_BUS_ADDRESS", bus.address())
                .set(kServe, record.string())
                .set("DISPLAY", copy.display.name())
                .set("NO_AT_BRIDGE", "1")
                .unset(kLaunchAgain);
    o.out = Stdio::Null;
    o.err = Stdio::Null;
    auto serving = spawn(o);
    ASSERT_TRUE(serving) << serving.error();
    ASSERT_TRUE(eventually([&] { return read_file(record) == "ready\n"; }));

    fs::copy_file(program, dir / "zorvik.new");
    fs::rename(dir / "zorvik.new", program);
    ASSERT_TRUE(fs::read_symlink(fmt::format("/proc/{}/exe", serving->pid()))
                    .string()
                    .ends_with(" (deleted)"));

    LaunchOptions again;
    again.bus = bus.address();
    again.program = program;
    Launched r = launch_again({"zorvik://auth?code=after-upgrade"}, work.root(), again);
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(eventually([&] {
        return read_file(record) == "ready\nzorvik://auth?code=after-upgrade\n";
    })) << read_file(record);
}

TEST_F(SingleInstanceTest, AnotherProgramOwningTheNameIsHandedNothing) {
    // To the real app, this test process is a program that took the name and answers like the
    // app: the launch says so and ends, and its sign-in code stays with it.
    // A launch from a browser shows no standard error: the desktop's notifications say it.
    test::FakeNotificationService notifications(copy.bus.address());
    LaunchOptions o;
    o.real_app = true;
    Launched r = launch_again({"zorvik://auth?code=secret-code"}, work.root(), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("not handing this launch over"), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("secret-code"), std::string::npos) << r.output;
    EXPECT_FALSE(r.wrote_files) << "no second copy";
    EXPECT_TRUE(copy.received.empty());
    ASSERT_TRUE(notifications.wait_for(1));
    auto shown = notifications.received();
    EXPECT_EQ(shown[0].summary, "zorvik did not open this launch");
    EXPECT_NE(shown[0].body.find("not handing this launch over"), std::string::npos)
        << shown[0].body;
    EXPECT_EQ(shown[0].body.find("secret-code"), std::string::npos) << shown[0].body;
}

TEST(InstanceBounds, ComeFromTheSettingsOrTheBuiltInOnes) {
    struct Case {
        const char* value;
        long bus_ms;
    };
    for (const Case& c :
         {Case{"200", 200}, Case{"0", 5000}, Case{"-5", 5000}, Case{"2s", 5000}, Case{"", 5000}}) {
        test::FakeSettings settings;
        settings.set("SESSION_BUS_TIMEOUT_MS", c.value);
        shell::InstanceBounds b = shell::instance_bounds(settings);
        EXPECT_EQ(b.bus.count(), c.bus_ms) << c.value;
        EXPECT_EQ(b.hand_over.count(), 10000) << c.value;
    }
}

TEST_F(SingleInstanceTest, AnOwnerThatNeverAnswersTheHandOverDoesNotHoldTheLaunch) {
    // A bus of its own, on which this process owns the name and answers everything but the
    // hand-over itself, which it keeps without a reply.
    test::PrivateBus bus(work.root());
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        bus.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    ASSERT_NE(conn, nullptr);
    g_dbus_connection_set_exit_on_close(conn, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
        "<node><interface name='org.gtk.Application'>"
        "<method name='Activate'><arg type='a{sv}' direction='in'/></method>"
        "<method name='CommandLine'><arg type='o' direction='in'/><arg type='aay' "
        "direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
        "direction='out'/></method></interface></node>",
        nullptr);
    ASSERT_NE(node, nullptr);
    std::vector<GDBusMethodInvocation*> kept;
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
           GVariant*, GDBusMethodInvocation* invocation, gpointer p) {
            if (std::string_view(method) == "CommandLine") {
                static_cast<std::vector<GDBusMethodInvocation*>*>(p)->push_back(invocation);
                return;
            }
            g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    guint object = g_dbus_connection_register_object(
        conn, "/dev/zorvik/desktop", node->interfaces[0], &vtable, &kept, nullptr, nullptr);
    ASSERT_NE(object, 0u);
    GVariant* owned = g_dbus_connection_call_sync(
        conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "dev.zorvik.desktop", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, nullptr);
    ASSERT_NE(owned, nullptr);
    g_variant_unref(owned);

    LaunchOptions o;
    o.bus = bus.address();
    o.env = {"ZORVIK_HAND_OVER_TIMEOUT_MS=200"};
    Launched r = launch_again({"zorvik://auth?code=1"}, work.root(), o);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("did not take this launch"), std::string::npos) << r.output;
    // The call reached the bus before the launch gave up on it, but this process may read it
    // only after the launch has ended.
    EXPECT_TRUE(iterate_until([&] { return !kept.empty(); }))
        << "it reached the hand-over and gave up on it";
    EXPECT_EQ(kept.size(), 1u);
    EXPECT_FALSE(r.wrote_files) << "no second copy";

    for (GDBusMethodInvocation* i : kept)
        g_dbus_method_invocation_return_value(i, g_variant_new("(i)", 0));
    g_dbus_connection_unregister_object(conn, object);
    g_dbus_node_info_unref(node);
    g_dbus_connection_close_sync(conn, nullptr, nullptr);
    g_object_unref(conn);
}

TEST_F(SingleInstanceTest, ABusThatNeverAnswersLetsTheAppStartAlone) {
    // A socket that takes connections and never says a word.
    fs::path socket = work.root() / "silent-bus";
    Fd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener.get(), 16), 0);

    LaunchOptions o;
    o.real_app = true;
    o.bus = "unix:path=" + socket.string();
    o.display = true;
    o.env = {"ZORVIK_SESSION_BUS_TIMEOUT_MS=200"};
    // The start-up hook says it runs alone once the window's loop is up.
    o.until_log =
        "Single instance is off for this run: the session bus did not answer within 200 ms";
    Launched r = launch_again({}, work.root(), o);
    EXPECT_NE(r.log.find("Application starting up"), std::string::npos) << r.log << r.output;
}

// Holds the data lock of `data_dir` as a running copy does.
Fd hold_data(const fs::path& data_dir) {
    Fd held(::open((data_dir / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    EXPECT_EQ(::flock(held.get(), LOCK_EX | LOCK_NB), 0) << std::strerror(errno);
    return held;
}

TEST_F(SingleInstanceTest, ACopyRunningAloneHoldsItsDataAgainstTheNext) {
    // Without a bus every launch runs alone; the data's lock still lets only one of them go
    // on, where flock is the system's own and where it is emulated as on NFS and CIFS (an
    // exclusive lock needs a descriptor open for writing). Here this process holds the lock
    // of the launch's data directory, as a running copy does.
    struct Case {
        const char* name;
        std::vector<std::string> env;
    };
    const Case cases[] = {
        {"the system's flock", {}},
        {"flock as on NFS", {std::string("LD_PRELOAD=") + ZORVIK_TEST_NFS_FLOCK}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempPaths own;
        fs::path data_home = own.root() / "shared-data";
        fs::path data_dir = data_home / "dev.zorvik.desktop";
        fs::create_directories(data_dir);
        Fd held = hold_data(data_dir);
        LaunchOptions o;
        o.real_app = true;
        o.bus = "disabled:";
        o.data_home = data_home;
        o.env = c.env;
        Launched second = launch_again({"zorvik://auth?code=x"}, work.root(), o);
        EXPECT_EQ(second.status, 1);
        EXPECT_NE(second.output.find("already running on the data in " + data_dir.string()),
                  std::string::npos)
            << second.output;
        // Launched from the desktop, nobody reads its output: the log keeps the reason.
        EXPECT_NE(second.log.find("already running on the data in"), std::string::npos)
            << second.log;

        // Let go, the same launch starts, on the lock file the last copy left.
        held = Fd();
        o.display = true;
        o.until_log = "Application starting up";
        Launched alone = launch_again({}, work.root(), o);
        EXPECT_NE(alone.log.find("Application starting up"), std::string::npos)
            << alone.log << alone.output;
    }
}

TEST_F(SingleInstanceTest, ALaunchTheDataLockStopsTellsTheDesktop) {
    // The copy on the data runs alone (the bus was silent at its start); this launch gets the
    // bus but not the data. From a browser its output is never seen: the notifications say it.
    test::PrivateBus bus(work.root());
    test::FakeNotificationService notifications(bus.address());
    fs::path data_home = work.root() / "data-home";
    fs::path data_dir = data_home / "dev.zorvik.desktop";
    fs::create_directories(data_dir);
    Fd held = hold_data(data_dir);
    LaunchOptions o;
    o.real_app = true;
    o.bus = bus.address();
    o.data_home = data_home;
    Launched r = launch_again({"zorvik://auth?code=x"}, work.root(), o);
    EXPECT_EQ(r.status, 1) << r.output;
    ASSERT_TRUE(notifications.wait_for(1)) << r.output;
    auto shown = notifications.received();
    EXPECT_EQ(shown[0].summary, "zorvik did not open this launch");
    EXPECT_EQ(shown[0].body, "zorvik did not start: it is already running on the data in " +
                                 data_dir.string() + "; no second copy was started");
}

TEST_F(SingleInstanceTest, ADataDirectoryThatCannotBeLockedStopsTheStart) {
    // Nothing to lock, or an entry of another kind where the lock file belongs: no copy runs
    // on the data, and the reason names what stands there. A FIFO is not waited on.
    struct Case {
        const char* name;
        std::function<void(const fs::path& data_dir)> make;
        std::function<std::string(const fs::path& data_dir)> said;
    };
    auto in_lock_place = [](const char* what) {
        return [what](const fs::path& data_dir) {
            return fmt::format("cannot lock its data: {} is in the place of its lock file {}", what,
                               (data_dir / "instance.lock").string());
        };
    };
    const Case cases[] = {
        {"a file where the data directory belongs",
         [](const fs::path& data_dir) { std::ofstream(data_dir) << "not a directory"; },
         [](const fs::path& data_dir) {
             return "cannot create its data directory " + data_dir.string();
         }},
        {"a directory",
         [](const fs::path& data_dir) { fs::create_directories(data_dir / "instance.lock"); },
         in_lock_place("a directory")},
        {"a symbolic link to a file",
         [](const fs::path& data_dir) {
             fs::create_directories(data_dir);
             std::ofstream(data_dir.parent_path() / "elsewhere") << "kept";
             fs::create_symlink(data_dir.parent_path() / "elsewhere", data_dir / "instance.lock");
         },
         in_lock_place("a symbolic link")},
        {"a dangling symbolic link",
         [](const fs::path& data_dir) {
             fs::create_directories(data_dir);
             fs::create_symlink(data_dir.parent_path() / "gone", data_dir / "instance.lock");
         },
         in_lock_place("a symbolic link")},
        {"a FIFO",
         [](const fs::path& data_dir) {
             fs::create_directories(data_dir);
             ASSERT_EQ(::mkfifo((data_dir / "instance.lock").c_str(), 0600), 0);
         },
         in_lock_place("a FIFO")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempPaths own;
        fs::path data_home = own.root() / "data-home";
        fs::path data_dir = data_home / "dev.zorvik.desktop";
        fs::create_directories(data_home);
        c.make(data_dir);
        LaunchOptions o;
        o.real_app = true;
        o.bus = "disabled:";
        o.data_home = data_home;
        Launched r = launch_again({}, work.root(), o);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.output.find("did not start: " + c.said(data_dir)), std::string::npos)
            << r.output;
        EXPECT_NE(r.log.find(c.said(data_dir)), std::string::npos) << r.log;
        EXPECT_FALSE(fs::exists(data_home / "gone")) << "nothing made where a link points";
        if (fs::exists(data_home / "elsewhere")) {
            EXPECT_EQ(read_file(data_home / "elsewhere"), "kept");
        }
    }
}

}  // namespace
}  // namespace zorvik
