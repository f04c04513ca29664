// A stand-in for the desktop's notification service on a private bus.
#pragma once

#include <gio/gio.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace zorvik::test {

// One recorded Notify call; the icon, the replaced id, the actions and the hints are dropped.
struct Notification {
    std::string app_name;
    std::string summary;
    std::string body;
    std::int32_t expire_timeout;
};

// Owns org.freedesktop.Notifications on the bus and records every Notify call.
class FakeNotificationService {
  public:
    // Runs its own context and loop on a private thread. That thread makes ctx_ its default before
    // setup, so the connection and method calls are served there. The constructor blocks until
    // setup reports, where an empty string means success. `ready` lives on this stack, which is
    // sound only because the thread sets it before started.get() returns.
    explicit FakeNotificationService(const std::string& address)
        : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
        std::promise<std::string> ready;
        auto started = ready.get_future();
        thread_ = std::thread([this, address, &ready] {
            g_main_context_push_thread_default(ctx_);
            std::string problem = setup(address);
            ready.set_value(problem);
            // The loop runs only after a successful setup; on failure the thread goes straight to
            // cleanup, and the constructor joins it and throws the message.
            if (problem.empty()) g_main_loop_run(loop_);
            // conn_ can be set even when a later setup step failed, so the connection is closed
            // and released in either case.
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
        // The quit is queued on ctx_ so it runs on the service thread; the loop and the context
        // are released only after that thread has ended.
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

    // True once at least `count` calls have been recorded; false if the timeout passes first.
    bool wait_for(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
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
        // Connecting as a message-bus client registers with the bus and gets a unique name, which
        // is needed before a well-known name can be requested.
        conn_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &err);
        if (!conn_) return take(err);
        // Notify takes app name, replaced id, icon, summary, body, actions, hints and a timeout,
        // and returns an id.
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
        // Only the method-call handler is set; `self` is the `this` given at registration.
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
        // Only a failed call counts as a problem; the value in the reply is discarded.
        GVariant* reply = g_dbus_connection_call_sync(
            conn_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
        if (!reply) return take(err);
        g_variant_unref(reply);
        return {};
    }
    // Turns a GError into its message and frees it; a null error becomes "failed".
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
        // The &s strings borrow from params and are copied into std::string by the push below; the
        // two container iterators must be freed by hand.
        g_variant_get(params, "(&su&s&s&sasa{sv}i)", &app, &replaces, &icon, &summary, &body,
                      &actions, &hints, &timeout);
        g_variant_iter_free(actions);
        g_variant_iter_free(hints);
        std::uint32_t id;
        {
            std::lock_guard lock(mu_);
            received_.push_back({app, summary, body, timeout});
            // The id is the count after adding, so the first Notify gets 1 and the third gets 3.
            id = static_cast<std::uint32_t>(received_.size());
        }
        // Waiters are woken after the lock is released.
        cv_.notify_all();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
    }

    GMainContext* ctx_;
    GMainLoop* loop_;
    GDBusConnection* conn_ = nullptr;
    std::thread thread_;
    // Guards received_, which the service thread writes while test threads read it.
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Notification> received_;
};

}  // namespace zorvik::test
