#include "shell/gtk/single_instance.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <string_view>

#include "shell/app_config.hpp"
#include "types/context.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace zorvik::shell {

namespace {

constexpr std::size_t kMaxPending = 16;

// This launch's argv, for the start-up hook that opens the display.
int* g_argc = nullptr;
char*** g_argv = nullptr;
bool g_display = false;

GApplication* g_app = nullptr;  // the registered application, kept for the process

// Main thread only: the command-line signal is emitted in the main context.
SecondLaunchHandler g_handler;
std::deque<SecondLaunch> g_pending;

void deliver(SecondLaunch launch) {
    if (g_handler) {
        g_handler(std::move(launch));
        return;
    }
    if (g_pending.size() == kMaxPending) g_pending.pop_front();
    g_pending.push_back(std::move(launch));
}

int on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
    SecondLaunch launch;
    launch.args.reserve(static_cast<std::size_t>(argc));
    for (int i = 0; i < argc; ++i) launch.args.emplace_back(argv[i]);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(command_line);
    launch.cwd = cwd ? cwd : "";
    deliver(std::move(launch));
    return 0;  // the second launch's exit status
}

// GtkApplication opens the display in its start-up handler and ends the process when it
// cannot. This one opens it with the launch's argv first and, without a display, leaves GTK
// alone so that the caller can report it and end the process its own way.
struct ZorvikApplication {
    GtkApplication parent;
};
struct ZorvikApplicationClass {
    GtkApplicationClass parent_class;
};

G_DEFINE_TYPE(ZorvikApplication, zorvik_application, GTK_TYPE_APPLICATION)

void zorvik_application_startup(GApplication* app) {
    g_display = gtk_init_check(g_argc, g_argv);
    if (g_display) {
        G_APPLICATION_CLASS(zorvik_application_parent_class)->startup(app);
        return;
    }
    G_APPLICATION_CLASS(g_type_class_peek(G_TYPE_APPLICATION))->startup(app);
}

void zorvik_application_init(ZorvikApplication*) {}

void zorvik_application_class_init(ZorvikApplicationClass* klass) {
    G_APPLICATION_CLASS(klass)->startup = zorvik_application_startup;
}

std::string take_message(GError* error, std::string_view fallback) {
    std::string text = error && error->message ? error->message : std::string(fallback);
    g_clear_error(&error);
    return text;
}

int milliseconds(std::chrono::milliseconds bound) { return static_cast<int>(bound.count()); }

struct Unref {
    void operator()(gpointer p) const { g_object_unref(p); }
};
using BusPtr = std::unique_ptr<GDBusConnection, Unref>;

// The shared session connection (which GApplication uses as well), or an error; within the
// bound, since the connection's handshake has none of its own.
BusPtr connect_session_bus(std::chrono::milliseconds bound, std::string& why) {
    struct Wait {
        GDBusConnection* bus = nullptr;
        GError* error = nullptr;
        bool done = false;
    };
    // Left to the pending callback if the bus never answers; it runs only in `ctx`, which
    // nothing iterates afterwards.
    auto* wait = new Wait;
    GMainContext* ctx = g_main_context_new();
    g_main_context_push_thread_default(ctx);
    GCancellable* cancel = g_cancellable_new();
    g_bus_get(
        G_BUS_TYPE_SESSION, cancel,
        [](GObject*, GAsyncResult* result, gpointer p) {
            auto* w = static_cast<Wait*>(p);
            w->bus = g_bus_get_finish(result, &w->error);
            w->done = true;
        },
        wait);
    bool expired = false;
    GSource* timer = g_timeout_source_new(static_cast<guint>(milliseconds(bound)));
    g_source_set_callback(
        timer,
        [](gpointer p) -> gboolean {
            *static_cast<bool*>(p) = true;
            return G_SOURCE_REMOVE;
        },
        &expired, nullptr);
    g_source_attach(timer, ctx);
    while (!wait->done && !expired) g_main_context_iteration(ctx, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    BusPtr bus;
    if (wait->done) {
        bus.reset(wait->bus);
        if (!bus) why = "no session bus: " + take_message(wait->error, "not reachable");
        delete wait;
    } else {
        g_cancellable_cancel(cancel);
        why = fmt::format("the session bus did not answer within {} ms", bound.count());
    }
    g_object_unref(cancel);
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
    return bus;
}

bool remote_error_is(GError* error, std::string_view name) {
    if (!g_dbus_error_is_remote_error(error)) return false;
    gchar* remote = g_dbus_error_get_remote_error(error);
    bool same = remote && name == remote;
    g_free(remote);
    return same;
}

// A bounded call to the bus itself. A failure sets `why`, except the remote error `expected`,
// which is an answer too (null, `why` left empty).
GVariant* bus_call(GDBusConnection* bus, std::chrono::milliseconds bound, const char* method,
                   GVariant* args, const char* reply, std::string& why,
                   std::string_view expected = {}) {
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method, args,
        G_VARIANT_TYPE(reply), G_DBUS_CALL_FLAGS_NONE, milliseconds(bound), nullptr, &error);
    if (out) return out;
    if (!expected.empty() && remote_error_is(error, expected))
        g_clear_error(&error);
    else
        why = take_message(error, "no answer");
    return nullptr;
}

// The unique name owning the application id; empty when nobody owns it (or, with `why` set,
// when the bus did not say).
std::string name_owner(GDBusConnection* bus, std::chrono::milliseconds bound, const std::string& id,
                       std::string& why) {
    GVariant* out = bus_call(bus, bound, "GetNameOwner", g_variant_new("(s)", id.c_str()), "(s)",
                             why, "org.freedesktop.DBus.Error.NameHasNoOwner");
    if (!out) return {};
    const gchar* owner = nullptr;
    g_variant_get(out, "(&s)", &owner);
    std::string text = owner ? owner : "";
    g_variant_unref(out);
    return text;
}

// The program a process runs: its executable's path, without the mark the kernel adds once
// the file has been removed or replaced (an upgrade replaces the file under a running copy).
std::string program_path(const std::string& exe_link) {
    std::error_code ec;
    std::string path = fs::read_symlink(exe_link, ec).string();
    if (ec) return {};
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

// Whether the name's owner is this program run by this user: the bus tells its user and
// process, and the process must run this executable, or have been started from this
// executable's path before an upgrade replaced the file. Anything else gets nothing of this
// launch (its arguments may hold a one-time sign-in code).
bool owner_is_this_app(GDBusConnection* bus, std::chrono::milliseconds bound,
                       const std::string& owner, std::string& why) {
    GVariant* uid_reply = bus_call(bus, bound, "GetConnectionUnixUser",
                                   g_variant_new("(s)", owner.c_str()), "(u)", why);
    if (!uid_reply) return false;
    guint32 uid = 0;
    g_variant_get(uid_reply, "(u)", &uid);
    g_variant_unref(uid_reply);
    if (uid != ::getuid()) {
        why = "the name is held by another user";
        return false;
    }
    GVariant* pid_reply = bus_call(bus, bound, "GetConnectionUnixProcessID",
                                   g_variant_new("(s)", owner.c_str()), "(u)", why);
    if (!pid_reply) return false;
    guint32 pid = 0;
    g_variant_get(pid_reply, "(u)", &pid);
    g_variant_unref(pid_reply);
    const std::string theirs_link = fmt::format("/proc/{}/exe", pid);
    struct stat theirs {};
    struct stat ours {};
    if (::stat(theirs_link.c_str(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0 &&
        theirs.st_dev == ours.st_dev && theirs.st_ino == ours.st_ino) {
        return true;
    }
    const std::string their_path = program_path(theirs_link);
    if (!their_path.empty() && their_path == program_path("/proc/self/exe")) return true;
    why = fmt::format("the name is held by another program (process {})", pid);
    return false;
}

// Runs this command line in the running copy, as its command-line handler sees it, and gives
// its status; nullopt (with `why`) when it did not answer within the bound.
std::optional<int> hand_over(GDBusConnection* bus, std::chrono::milliseconds bound,
                             const std::string& owner, const std::string& id, int argc, char** argv,
                             std::string& why) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("aay"));
    for (int i = 0; i < argc; ++i)
        g_variant_builder_add_value(&args, g_variant_new_bytestring(argv[i]));
    GVariantBuilder platform;
    g_variant_builder_init(&platform, G_VARIANT_TYPE("a{sv}"));
    gchar* cwd = g_get_current_dir();
    g_variant_builder_add(&platform, "{sv}", "cwd", g_variant_new_bytestring(cwd));
    g_free(cwd);
    std::string path = "/" + id;
    std::replace(path.begin(), path.end(), '.', '/');
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(
        bus, owner.c_str(), path.c_str(), "org.gtk.Application", "CommandLine",
        g_variant_new("(o@aay@a{sv})", (path + "/CommandLine").c_str(),
                      g_variant_builder_end(&args), g_variant_builder_end(&platform)),
        G_VARIANT_TYPE("(i)"), G_DBUS_CALL_FLAGS_NONE, milliseconds(bound), nullptr, &error);
    if (!out) {
        why = take_message(error, "no answer");
        return std::nullopt;
    }
    int status = 1;
    g_variant_get(out, "(i)", &status);
    g_variant_unref(out);
    return status;
}

// A refused launch started from a browser or the desktop has no standard error anyone sees
// (a sign-in link would simply be lost): the reason goes to the desktop's notifications.
void notify_refused(GDBusConnection* bus, std::chrono::milliseconds bound,
                    const std::string& text) {
    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string("zorvik"));
    g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
    const std::string title = fmt::format("{} did not open this launch", kProductName);
    GError* error = nullptr;
    GVariant* out = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "Notify",
        g_variant_new("(susssasa{sv}i)", "zorvik", 0u, "", title.c_str(), text.c_str(), &actions,
                      &hints, -1),
        G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, static_cast<int>(bound.count()), nullptr,
        &error);
    if (out) g_variant_unref(out);
    g_clear_error(&error);
}

void tell_refused(GDBusConnection* bus, std::chrono::milliseconds bound, const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    notify_refused(bus, bound, text);
}

// A later launch: hands over to a running copy that is this program, or says why not and
// ends with a failure; never a second copy on the same data.
int hand_over_or_refuse(GDBusConnection* bus, const InstanceBounds& bounds,
                        const std::string& owner, const std::string& id, int argc, char** argv) {
    std::string why;
    if (!owner_is_this_app(bus, bounds.bus, owner, why)) {
        tell_refused(bus, bounds.bus,
                     fmt::format("{} is not handing this launch over on the session bus: "
                                 "{}. Quit that program and launch again.",
                                 kProductName, why));
        return 1;
    }
    if (auto status = hand_over(bus, bounds.hand_over, owner, id, argc, argv, why)) return *status;
    tell_refused(bus, bounds.bus,
                 fmt::format("{} is already running but did not take this launch ({}); it "
                             "may be stopped or busy. No second copy was started.",
                             kProductName, why));
    return 1;
}

// Later GTK, WebKit and bus users of this process fail at once instead of waiting on a bus
// that did not answer.
void forget_session_bus() { set_for_app_only("DBUS_SESSION_BUS_ADDRESS", "disabled:"); }

}  // namespace

InstanceBounds instance_bounds(const Settings& settings) {
    auto bound = [&](std::string_view key) {
        auto ms = parse_u32(settings.get(key));
        if (!ms || *ms == 0) ms = parse_u32(BuiltinSettings::defaults().find(key)->second);
        return std::chrono::milliseconds(*ms);
    };
    return {bound("SESSION_BUS_TIMEOUT_MS"), bound("HAND_OVER_TIMEOUT_MS")};
}

InstanceClaim claim_instance(int& argc, char**& argv, const InstanceBounds& bounds) {
    InstanceClaim claim;
    g_argc = &argc;
    g_argv = &argv;
    // The window's class comes from the program name, which GtkApplication would otherwise
    // leave unset when it opens the display.
    if (argc > 0 && !g_get_prgname()) {
        gchar* base = g_path_get_basename(argv[0]);
        g_set_prgname(base);
        g_free(base);
    }
    auto alone = [&](std::string why) {
        claim.alone = std::move(why);
        claim.display = gtk_init_check(&argc, &argv);
        return claim;
    };

    std::string why;
    BusPtr bus = connect_session_bus(bounds.bus, why);
    if (!bus) {
        forget_session_bus();
        return alone(why);
    }
    std::string id(kIdentifier);
    std::string owner = name_owner(bus.get(), bounds.bus, id, why);
    if (!why.empty()) {
        forget_session_bus();
        return alone("the session bus did not answer: " + why);
    }
    if (!owner.empty()) {
        claim.handed_over = hand_over_or_refuse(bus.get(), bounds, owner, id, argc, argv);
        return claim;
    }

    auto* app =
        G_APPLICATION(g_object_new(zorvik_application_get_type(), "application-id", id.c_str(),
                                   "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
    GError* error = nullptr;
    bool registered = g_application_register(app, nullptr, &error);
    if (registered && !g_application_get_is_remote(app)) {
        g_app = app;
        claim.display = g_display;
        return claim;
    }
    // Another launch took the name meanwhile: the same hand-over as above, with its bounds.
    std::string failure =
        registered ? "" : take_message(error, "the application could not be registered");
    g_clear_error(&error);
    g_object_unref(app);
    owner = name_owner(bus.get(), bounds.bus, id, why);
    if (!owner.empty()) {
        claim.handed_over = hand_over_or_refuse(bus.get(), bounds, owner, id, argc, argv);
        return claim;
    }
    return alone(failure.empty() ? "the application name was taken and let go" : failure);
}

void set_second_launch_handler(SecondLaunchHandler handler) {
    g_handler = std::move(handler);
    while (g_handler && !g_pending.empty()) {
        SecondLaunch launch = std::move(g_pending.front());
        g_pending.pop_front();
        g_handler(std::move(launch));
    }
}

void* registered_application() { return g_app; }

void tell_desktop_launch_refused(const std::string& text, std::chrono::milliseconds bound) {
    if (!g_app) return;
    if (GDBusConnection* bus = g_application_get_dbus_connection(g_app))
        notify_refused(bus, bound, text);
}

}  // namespace zorvik::shell
