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
#include "support/private_bus.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

using test::PrivateBus;

struct Notification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::int32_t expire_timeout;
};

// Owns org.freedesktop.Notifications on the bus and records every Notify call.
class FakeNotificationService {
  public:
    explicit FakeNotificationService(const std::string& address)
        : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
        std::promise<std::string> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] {
            g_main_context_push_thread_default(ctx_);
            std::string problem = setup(address);
            ready.set_value(problem);
            if (problem.empty()) g_main_loop_run(loop_);
            if (conn_) {
                g_dbus_connection_close_sync(conn_, nullptr, nullptr);
                g_object_unref(conn_);
            }
            g_main_context_pop_thread_default(ctx_);
        });
        std::string problem = started.get();
        if (!problem.empty()) {
            thread_.join();
            throw std::runtime_error(problem);
        }
    }
    ~FakeNotificationService() {
        g_main_context_invoke(
            ctx_,
            [](gpointer l) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(l));
                return G_SOURCE_REMOVE;
            },
            loop_);
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }

    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
    }
    std::vector<Notification> received() {
        std::lock_guard lock(mu_);
        return received_;
    }

  private:
    std::string setup(const std::string& address) {
        GError* err = nullptr;
        conn_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!conn_) return take(err);
        static const char* xml =
            "<node><interface name='org.freedesktop.Notifications'>"
            "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
            "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' "
            "direction='in'/>"
            "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' "
            "direction='in'/>"
            "<arg type='u' direction='out'/></method>"
            "</interface></node>";
        GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml, &err);
        if (!info) return take(err);
        static const GDBusInterfaceVTable vtable = {
            [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
               GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
                static_cast<FakeNotificationService*>(self)->on_notify(params, invocation);
            },
            nullptr,
            nullptr,
            {}};
        guint id =
            g_dbus_connection_register_object(conn_, "/org/freedesktop/Notifications",
                                              info->interfaces[0], &vtable, this, nullptr, &err);
        g_dbus_node_info_unref(info);
        if (id == 0) return take(err);
        GVariant* reply = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!reply) return take(err);
        g_variant_unref(reply);
        return {};
    }
    static std::string take(GError* err) {
        std::string m = err ? err->message : "failed";
        if (err) g_error_free(err);
        return m;
    }
    void on_notify(GVariant* params, GDBusMethodInvocation* invocation) {
        const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
        guint32 replaces = 0;
        gint32 timeout = 0;
        GVariantIter *actions = nullptr, *hints = nullptr;
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        std::uint32_t id;
        {
            std::lock_guard lock(mu_);
            received_.push_back({app, summary, body, timeout});
            id = static_cast<std::uint32_t>(received_.size());
        }
        cv_.notify_all();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    GMainContext* ctx_;
    GMainLoop* loop_;
    GDBusConnection* conn_ = nullptr;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Notification> received_;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
  public:
    ScopedEnv(const char* key, std::optional<std::string> value) : key_(key) {
        if (const char* old = std::getenv(key)) old_ = old;
        if (value)
            ::setenv(key, value->c_str(), 1);
        else
            ::unsetenv(key);
    }
    ~ScopedEnv() {
        if (old_)
            ::setenv(key_, old_->c_str(), 1);
        else
            ::unsetenv(key_);
    }

  private:
    const char* key_;
    std::optional<std::string> old_;
};

class NotificationsTest : public ::testing::Test {
  protected:
    NotificationsTest() : dispatcher(h.ctx, pool) {
        register_notifications_commands(dispatcher);
        log::set_capture(
            [this](const std::string& target, log::Level level, const std::string& message) {
                if (target != "zorvik_lib::commands::notifications") return;
                {
                    std::lock_guard lock(mu);
                    logs.emplace_back(level, message);
                }
                cv.notify_all();
            });
    }
    ~NotificationsTest() override { log::set_capture(nullptr); }

    Reply notify(json args) {
        return test::call(dispatcher, "send_native_notification", std::move(args));
    }

    // Waits for a Warn line that starts with `prefix`.
    bool wait_warn(const std::string& prefix) {
        std::unique_lock lock(mu);
        return cv.wait_for(lock, 10s, [&] {
            for (const auto& [level, m] : logs) {
                if (level == log::Level::Warn && m.rfind(prefix, 0) == 0) return true;
            }
            return false;
        });
    }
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
        EXPECT_EQ(got[i].expire_timeout, -1);
    }
    auto info = info_lines();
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
    Fd mute_fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, mute.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(mute_fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(mute_fd.get(), 4), 0);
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
        ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", c.address);
        auto start = std::chrono::steady_clock::now();
        auto r = notify({{"title", "Hello"}, {"body", "there"}});
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_TRUE(wait_warn(c.warn));
    }
}

TEST_F(NotificationsTest, RuntimeDirBusIsFound) {
    PrivateBus bus(h.paths.temp_dir());
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", h.paths.temp_dir().string());
    EXPECT_EQ(session_bus_address(), "unix:path=" + (h.paths.temp_dir() / "bus").string());
    ScopedEnv other("XDG_RUNTIME_DIR", h.paths.home_dir()->string());
    EXPECT_EQ(session_bus_address(), std::nullopt);
}

TEST_F(NotificationsTest, ControlCharactersInTitleDoNotForgeLogLines) {
    ScopedEnv env("DBUS_SESSION_BUS_ADDRESS", std::nullopt);
    ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
    ASSERT_TRUE(notify({{"title", "a\n[x][y][z][ERROR] forged"}}).has_value());
    auto info = info_lines();
    ASSERT_FALSE(info.empty());
    EXPECT_EQ(info[0], "Sending native notification: a\\n[x][y][z][ERROR] forged");
}

}  // namespace
}  // namespace zorvik
