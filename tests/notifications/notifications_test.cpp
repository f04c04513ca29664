/*
 * Tests the send_native_notification command: what reaches a notification service on a private
 * D-Bus, how the command behaves when no bus can be reached, and what it logs. The fixture
 * registers the command on a Dispatcher and installs a log capture. The capture keeps only lines
 * from the notifications target and wakes waiters through a condition variable, so a test can wait
 * for Warn lines that arrive after the command has already returned. ScopedEnv swaps
 * DBUS_SESSION_BUS_ADDRESS, XDG_RUNTIME_DIR and DISPLAY per test or per case, and
 * session_bus_address is also checked directly.
 */
#include "commands/notifications.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <thread>

#include "commands/registry.hpp"
#include "support/fake_notifications.hpp"
#include "support/private_bus.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

using test::FakeNotificationService;
using test::PrivateBus;

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
  public:
    // The old value is read before anything changes, and std::nullopt unsets the variable instead
    // of setting it to an empty string.
    ScopedEnv(const char* key, std::optional<std::string> value) : key_(key) {
        // The value is copied into a std::string because a later setenv of the same key may
        // invalidate the pointer getenv returned.
        if (const char* old = std::getenv(key)) old_ = old;
        if (value)
            ::setenv(key, value->c_str(), 1);
        else
            ::unsetenv(key);
    }
    // Nested ScopedEnv objects for one key undo in reverse order, as locals are destroyed. In
    // RuntimeDirBusIsFound, `other` restores the temp dir first, then `runtime` restores the value
    // from before the test.
    ~ScopedEnv() {
        if (old_)
            ::setenv(key_, old_->c_str(), 1);
        else
            ::unsetenv(key_);
    }

  private:
    // Only the pointer is kept, so the key string must outlive the object; every caller here
    // passes a string literal.
    const char* key_;
    std::optional<std::string> old_;
};

class NotificationsTest : public ::testing::Test {
  protected:
    // h and pool are declared before dispatcher, so both are fully constructed when the dispatcher
    // receives them.
    NotificationsTest() : dispatcher(h.ctx, pool) {
        register_notifications_commands(dispatcher);
        // The callback may run on another thread than the test's, so appends to logs are made
        // under mu.
        log::set_capture(
            [this](const std::string& target, log::Level level, const std::string& message) {
                if (target != "zorvik_lib::commands::notifications") return;
                {
                    std::lock_guard lock(mu);
                    logs.emplace_back(level, message);
                }
                // Notifying after the lock is released lets a woken wait_warn take mu at once.
                cv.notify_all();
            });
    }
    // The capture is cleared first because the lambda holds `this`, and a log call arriving after
    // the fixture is gone would write into freed members.
    ~NotificationsTest() override { log::set_capture(nullptr); }

    test::PageReply notify(json args) {
        return test::call(dispatcher, "send_native_notification", std::move(args));
    }

    // Waits for a Warn line that starts with `prefix`.
    bool wait_warn(const std::string& prefix) {
        std::unique_lock lock(mu);
        // Each wake rescans every captured line. The call returns false when no match appears
        // within 10 s.
        return cv.wait_for(lock, 10s, [&] {
            for (const auto& [level, m] : logs) {
                // rfind(prefix, 0) == 0 is a starts-with test, so a case can fix the start of a
                // message whose OS error text at the end varies.
                if (level == log::Level::Warn && m.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }
    // The lines are copied under the lock so the caller can read them while logging goes on.
    std::vector<std::string> info_lines() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& [level, m] : logs) {
            if (level == log::Level::Info) out.push_back(m);
        }
        return out;
    }

    test::Harness h;
    TaskPool pool;
    Dispatcher dispatcher;
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::pair<log::Level, std::string>> logs;
};

TEST_F(NotificationsTest, DeliveredToTheSessionBusService) {
    PrivateBus bus(h.paths.temp_dir());
    FakeNotificationService service(bus.address());
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", bus.address());

    struct Case {
        json args;
        std::string summary;
        std::string body;
    };
    // A null body and a missing body key both reach the service as "", and an empty title is
    // passed on unchanged.
    const std::vector<Case> cases = {
        {{{"title", "Build done"}, {"body", "Project ready"}}, "Build done", "Project ready"},
        {{{"title", "Title only"}, {"body", nullptr}}, "Title only", ""},
        {{{"title", "No body key"}}, "No body key", ""},
        {{{"title", ""}, {"body", "empty title kept"}}, "", "empty title kept"},
        // Same again right away: nothing merged or rate-limited.
        {{{"title", "Build done"}, {"body", "Project ready"}}, "Build done", "Project ready"},
    };
    for (const auto& c : cases) {
        auto r = notify(c.args);
        ASSERT_TRUE(r.has_value()) << r.error();
        // A null result only shows the command accepted the call; service.wait_for below is what
        // waits for delivery.
        EXPECT_EQ(*r, json(nullptr));
    }
    ASSERT_TRUE(service.wait_for(cases.size()));
    auto got = service.received();
    ASSERT_EQ(got.size(), cases.size());
    // Delivery is ordered: one connection, calls queued in order.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(got[i].summary, cases[i].summary) << i;
        EXPECT_EQ(got[i].body, cases[i].body) << i;
        EXPECT_EQ(got[i].app_name, "zorvik");
        // -1 is the notification spec's value for the server's default expiry.
        EXPECT_EQ(got[i].expire_timeout, -1);
    }
    auto info = info_lines();
    // The second Info line is expected to be the first case's success line, so that line is logged
    // before any later Sending line.
    ASSERT_GE(info.size(), 2u);
    EXPECT_EQ(info[0], "Sending native notification: Build done");
    EXPECT_EQ(info[1], "Native notification sent successfully");
}

TEST_F(NotificationsTest, SucceedsWithoutABus) {
    struct Case {
        const char* name;
        std::optional<std::string> address;
        std::string warn;
    };
    const fs::path empty_runtime = h.paths.temp_dir();
    // A socket that takes connections and never says a word: the handshake never ends.
    const fs::path mute = empty_runtime / "mute";
    // The socket listens but nothing ever accepts or reads from it, so a connect succeeds through
    // the backlog and the D-Bus handshake waits for a reply that never comes.
    Fd mute_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // addr is zero-initialised and at most size-1 bytes are copied, so sun_path stays
    // NUL-terminated.
    std::strncpy(addr.sun_path, mute.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(mute_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(mute_fd.get(), 4), 0);
    // The second message ends at ": " because the error text after it comes from the OS.
    const std::vector<Case> cases = {
        {"no bus at all", std::nullopt, "Native notification not shown: no session bus"},
        {"address with nobody listening", "unix:path=" + (empty_runtime / "nobody").string(),
         "Native notification not shown: cannot connect to the session bus: "},
        {"a bus that never answers", "unix:path=" + mute.string(),
         "Native notification not shown: cannot connect to the session bus: timed out"},
    };
    // XDG_RUNTIME_DIR without a bus socket: no fallback bus, and never an autolaunched one.
    ScopedEnv runtime("XDG_RUNTIME_DIR", empty_runtime.string());
    ScopedEnv display("DISPLAY", std::nullopt);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // This inner ScopedEnv restores the bus address at the end of each iteration, before the
        // next case sets its own.
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.address);
        auto start = std::chrono::steady_clock::now();
        auto r = notify({{"title", "Hello"}, {"body", "there"}});
        ASSERT_TRUE(r.has_value()) << r.error();
        // Five seconds bounds the mute-socket case: the command has to give up on the handshake
        // well before then.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(wait_warn(c.warn));
    }
}

// With DBUS_SESSION_BUS_ADDRESS unset, the address falls back to "unix:path=" plus the runtime dir
// plus "/bus". A runtime dir without that socket, here the home dir, gives std::nullopt.
TEST_F(NotificationsTest, RuntimeDirBusIsFound) {
    PrivateBus bus(h.paths.temp_dir());
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", h.paths.temp_dir().string());
    EXPECT_EQ(session_bus_address(), "unix:path=" + (h.paths.temp_dir() / "bus").string());
    ScopedEnv other("XDG_RUNTIME_DIR", h.paths.home_dir()->string());
    EXPECT_EQ(session_bus_address(), std::nullopt);
}

// The newline is logged as the two characters backslash and n, so the whole title stays on one
// Info line.
TEST_F(NotificationsTest, ControlCharactersInTitleDoNotForgeLogLines) {
    // No bus can be found, yet the Sending line is still logged before the delivery attempt.
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ASSERT_TRUE(notify({{"title", "a\n[x][y][z][ERROR] forged"}}).has_value());
    auto info = info_lines();
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0], "Sending native notification: a\\n[x][y][z][ERROR] forged");
}

}  // namespace
}  // namespace zorvik
