#include "shell/single_instance.hpp"

#include <gtk/gtk.h>

#include <deque>
#include <string_view>

#include "shell/app_config.hpp"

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

}  // namespace

InstanceClaim claim_instance(int& argc, char**& argv) {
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

    // The shared session connection, which the registration below uses as well; asked for
    // here only to learn why there is none.
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) claim.alone = "no session bus: " + take_message(error, "not reachable");

    std::string id(kIdentifier);
    auto* app =
        G_APPLICATION(g_object_new(zorvik_application_get_type(), "application-id", id.c_str(),
                                   "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
    g_signal_connect(app, "command-line", G_CALLBACK(on_command_line), nullptr);
    if (!g_application_register(app, nullptr, &error)) {
        claim.alone = take_message(error, "the application could not be registered");
        g_object_unref(app);
        claim.display = gtk_init_check(&argc, &argv);
    } else if (g_application_get_is_remote(app)) {
        // Runs this command line in the running copy and waits for its status; GTK is never
        // initialised here.
        claim.handed_over = g_application_run(app, argc, argv);
        g_object_unref(app);
    } else {
        g_app = app;
        claim.display = g_display;
    }
    if (bus) g_object_unref(bus);
    return claim;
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

}  // namespace zorvik::shell
