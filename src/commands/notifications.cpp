/*
 * Sends desktop notifications over the D-Bus session bus from one background thread so callers
 * never wait on the bus. post_native_notification makes the title and body valid UTF-8 and passes
 * a Note to the shared Notifier, which moves it onto its own GMainContext thread. There, accept
 * sends the note at once on an open connection. Otherwise it queues the note and starts a single
 * asynchronous connection attempt, guarded by a cancellable and a timeout source. Whichever ends
 * that attempt first, connected or timed_out, sends or drops the whole queue. A new bus address or
 * a closed connection discards the old connection and any attempt in flight.
 */
#include "commands/notifications.hpp"

#include <gio/gio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "commands/registry.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kNotificationsLog = "zorvik_lib::commands::notifications";
// Timeout passed to each Notify call; when it expires, the reply callback gets an error and logs
// it.
constexpr int kCallTimeoutMs = 5000;
// A socket that accepts but never completes the handshake must not hold notes forever.
constexpr guint kConnectTimeoutMs = 3000;

// Lets unique_ptr drop a GObject reference with g_object_unref on reset or destruction.
struct GObjectUnref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
template <typename T>
using GPtr = std::unique_ptr<T, GObjectUnref>;

// Destroying the source detaches it from its context so its callback can no longer run, then the
// owning reference is dropped. Resetting connect_timer_ therefore cancels a pending timeout.
struct SourceDestroy {
    void operator()(GSource* s) const {
        g_source_destroy(s);
        g_source_unref(s);
    }
};
using SourcePtr = std::unique_ptr<GSource, SourceDestroy>;

struct Note {
    std::string title;
    std::string body;
};

// Owns one thread with its own main context: every GDBus call happens there, so a slow or
// missing bus never blocks a command and the app's GTK loop is not involved.
class Notifier {
  public:
    // Function-local static, created on first use, which also starts the thread; it is destroyed
    // at program exit through ~Notifier.
    static Notifier& shared() {
        static Notifier instance;
        return instance;
    }

    // Ownership of the Job passes to GLib through release(). The lambda moves address and note
    // into accept, and the destroy notify deletes the Job afterwards, or without running it if the
    // source is never dispatched.
    void post(std::optional<std::string> address, Note note) {
        struct Job {
            Notifier* self;
            std::optional<std::string> address;
            Note note;
        };
        auto job = std::make_unique<Job>(Job{this, std::move(address), std::move(note)});
        g_main_context_invoke_full(
            ctx_, G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                auto* j = static_cast<Job*>(data);
                j->self->accept(std::move(j->address), std::move(j->note));
                return G_SOURCE_REMOVE;
            },
            job.release(), [](gpointer data) { std::unique_ptr<Job>(static_cast<Job*>(data)); });
    }

    // The quit request is queued on the loop's own context so g_main_loop_run returns on the
    // notifier thread, which then tears down its connection. Joining first keeps loop_ and ctx_
    // alive until that thread stops using them.
    ~Notifier() {
        g_main_context_invoke(
            ctx_,
            [](gpointer data) -> gboolean {
                g_main_loop_quit(static_cast<GMainLoop*>(data));
                return G_SOURCE_REMOVE;
            },
            loop_);
        if (thread_.joinable()) thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(ctx_);
    }

    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;

  private:
    // ctx_ is declared before loop_, so it is initialised first, as g_main_loop_new needs.
    Notifier() : ctx_(g_main_context_new()), loop_(g_main_loop_new(ctx_, FALSE)) {
        thread_ = std::thread([this] {
            // Making ctx_ thread-default routes the callbacks of the async GDBus calls started
            // here back to this thread.
            g_main_context_push_thread_default(ctx_);
            g_main_loop_run(loop_);
            // Drop the connection on this thread, where it was made.
            abandon_attempt();
            conn_.reset();
            g_main_context_pop_thread_default(ctx_);
        });
    }

    // Everything below runs on the notifier thread.
    void accept(std::optional<std::string> address, Note note) {
        if (!address) {
            log::warn(kNotificationsLog, "Native notification not shown: no session bus");
            return;
        }
        // Starts over when the address differs from the one last used or the connection was
        // closed. Notes already waiting are kept and go to the new attempt.
        if (*address != address_ || (conn_ && g_dbus_connection_is_closed(conn_.get()))) {
            abandon_attempt();
            conn_.reset();
            address_ = *address;
        }
        if (conn_) {
            notify(note);
            return;
        }
        waiting_.push_back(std::move(note));
        // A set cancel_ means an attempt is already under way, and this note just waits for its
        // outcome.
        if (!cancel_) connect();
    }

    // Resetting cancel_ drops only the notifier's reference; the connect callback and the timer
    // hold their own, so they can still see the cancellation.
    void abandon_attempt() {
        if (cancel_) g_cancellable_cancel(cancel_.get());
        cancel_.reset();
        connect_timer_.reset();
    }

    void connect() {
        cancel_.reset(g_cancellable_new());
        // The timer's data is an extra reference to this attempt's cancellable, released by
        // g_object_unref when the source is destroyed.
        connect_timer_.reset(g_timeout_source_new(kConnectTimeoutMs));
        g_source_set_callback(
            connect_timer_.get(),
            [](gpointer data) -> gboolean {
                shared().timed_out(static_cast<GCancellable*>(data));
                return G_SOURCE_REMOVE;
            },
            g_object_ref(cancel_.get()), g_object_unref);
        g_source_attach(connect_timer_.get(), ctx_);
        // The callback owns a reference to its cancellable, so a superseded attempt can tell
        // it was cancelled without touching the notifier's newer state.
        g_dbus_connection_new_for_address(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, cancel_.get(),
            [](GObject*, GAsyncResult* res, gpointer data) {
                // Takes over the reference passed as user data, so it is released on every return
                // path.
                GPtr<GCancellable> cancel(static_cast<GCancellable*>(data));
                GError* err = nullptr;
                GDBusConnection* conn = g_dbus_connection_new_for_address_finish(res, &err);
                // Cancelled means abandon_attempt already ran (timeout, new address or shutdown).
                // The notifier's state now belongs to a newer attempt or to none, so the result is
                // discarded here.
                if (g_cancellable_is_cancelled(cancel.get())) {
                    if (conn) g_object_unref(conn);
                    if (err) g_error_free(err);
                    return;
                }
                // connected takes ownership of both conn and err.
                shared().connected(conn, err);
            },
            g_object_ref(cancel_.get()));
    }

    void timed_out(GCancellable* attempt) {
        if (attempt != cancel_.get()) return;  // an attempt already finished or superseded
        // Notes are dropped, not retried; with cancel_ cleared, the next accept starts a fresh
        // attempt.
        abandon_attempt();
        std::size_t dropped = waiting_.size();
        waiting_.clear();
        log::warn(kNotificationsLog,
                  "Native notification not shown: cannot connect to the session bus: timed out "
                  "({} dropped)",
                  dropped);
    }

    void connected(GDBusConnection* conn, GError* err) {
        // Clearing the attempt first lets the next accept start a new one after a failure.
        cancel_.reset();
        connect_timer_.reset();
        // A moved-from vector is valid but unspecified, so clear() makes waiting_ empty for sure.
        std::vector<Note> waiting = std::move(waiting_);
        waiting_.clear();
        if (!conn) {
            log::warn(kNotificationsLog,
                      "Native notification not shown: cannot connect to the session bus: {}",
                      err ? err->message : "unknown error");
            if (err) g_error_free(err);
            return;
        }
        // With exit-on-close off, a closing bus does not end the process; accept notices the
        // closed connection instead and replaces it.
        g_dbus_connection_set_exit_on_close(conn, FALSE);
        conn_.reset(conn);
        for (const auto& note : waiting) notify(note);
    }

    void notify(const Note& note) {
        GVariantBuilder actions;
        g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
        GVariantBuilder hints;
        g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("zorvik"));
        // Notify arguments: app name, replaces_id 0 for a new notification, no icon, summary,
        // body, no actions, hints, and expire_timeout -1 so the server picks it. The call is
        // fire-and-forget, with no cancellable and no user data.
        GVariant* params = g_variant_new("(susssasa{sv}i)", "zorvik", 0u, "", note.title.c_str(),
                                         note.body.c_str(), &actions, &hints, -1);
        g_dbus_connection_call(
            conn_.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
            "org.freedesktop.Notifications", "Notify", params, G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr,
            [](GObject* source, GAsyncResult* res, gpointer) {
                GError* err = nullptr;
                GVariant* reply =
                    g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), res, &err);
                // The reply carries the new notification's id, which is not used.
                if (reply) {
                    g_variant_unref(reply);
                } else {
                    log::warn(kNotificationsLog, "Native notification not shown: {}",
                              err ? err->message : "unknown error");
                    if (err) g_error_free(err);
                }
            },
            nullptr);
    }

    GMainContext* ctx_;
    GMainLoop* loop_;
    std::thread thread_;
    // Bus address of the current connection or of the attempt under way.
    std::string address_;
    GPtr<GDBusConnection> conn_;
    GPtr<GCancellable> cancel_;  // set while a connection attempt is under way
    SourcePtr connect_timer_;    // ends that attempt when the bus never answers
    // Notes queued during a connection attempt; they are sent on success and dropped on failure or
    // timeout.
    std::vector<Note> waiting_;
};

}  // namespace

std::optional<std::string> session_bus_address() {
    // An empty variable counts as unset.
    if (const char* addr = std::getenv("DBUS_SESSION_BUS_ADDRESS"); addr && *addr)
        return std::string(addr);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        std::string path = std::string(runtime) + "/bus";
        struct stat st {};
        // stat follows symlinks, and the target must be a socket. Example:
        // XDG_RUNTIME_DIR=/run/user/1000 gives "unix:path=/run/user/1000/bus" after escaping.
        if (::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            char* escaped = g_dbus_address_escape_value(path.c_str());
            std::string out = std::string("unix:path=") + escaped;
            g_free(escaped);
            return out;
        }
    }
    return std::nullopt;
}

void post_native_notification(std::optional<std::string> bus_address, const std::string& title,
                              const std::optional<std::string>& body) {
    // D-Bus strings must be valid UTF-8.
    Notifier::shared().post(std::move(bus_address),
                            Note{utf8_lossy(title), utf8_lossy(body.value_or(""))});
}

std::expected<void, std::string> send_native_notification(const Context&, const std::string& title,
                                                          const std::optional<std::string>& body) {
    log::info(kNotificationsLog, "Sending native notification: {}", log::escape_control(title));
    // Only queues the note, so success here says nothing about delivery; the outcome appears only
    // in the notifier's log lines.
    post_native_notification(session_bus_address(), title, body);
    log::info(kNotificationsLog, "Native notification sent successfully");
    return {};
}

void register_notifications_commands(Dispatcher& d) {
    d.bind("send_native_notification", [](const Context& ctx, const Args& args) {
        return to_reply(send_native_notification(ctx, args.text("title"), args.opt_text("body")));
    });
}

}  // namespace zorvik
