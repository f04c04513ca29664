// One running copy per session: the application id is owned on the session bus through
// GtkApplication; a later launch hands its command line (arguments and working directory) to
// the running copy and ends without opening a display or a log.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zorvik {

class Settings;

struct SecondLaunch {
    std::vector<std::string> args;  // exactly as the second process received them
    std::string cwd;
};
using SecondLaunchHandler = std::function<void(SecondLaunch)>;

}  // namespace zorvik

namespace zorvik::shell {

struct InstanceClaim {
    // Set when another copy runs and took this launch: the status to exit with.
    std::optional<int> handed_over;
    // Why this copy runs alone (no session bus, the bus refused the name); empty otherwise.
    std::string alone;
    // This copy goes on: whether GTK could open the display.
    bool display = false;
};

// How long a launch waits for the session bus to answer each call, and for a running copy to
// answer its hand-over: a bus or a copy that stays silent must never hold a launch.
struct InstanceBounds {
    std::chrono::milliseconds bus;
    std::chrono::milliseconds hand_over;
};

// The bounds in milliseconds from the settings SESSION_BUS_TIMEOUT_MS and
// HAND_OVER_TIMEOUT_MS; a value that is not a positive number counts as the built-in one.
InstanceBounds instance_bounds(const Settings& settings);

// First thing a launch does. Registers the application on the session bus before anything
// opens the display; only the copy that goes on initialises GTK (consuming GTK's own options
// from argv). A later launch runs its command line in the running copy and gets its status.
// Main thread, once per process.
InstanceClaim claim_instance(int& argc, char**& argv, const InstanceBounds& bounds);

// Where later launches go, on the main thread. Launches that arrive while no handler is set
// are kept (a few) and handed to the next handler set.
void set_second_launch_handler(SecondLaunchHandler handler);

// The registered GtkApplication (a GtkApplication*) the window `main` belongs to, or null
// when this copy runs alone.
void* registered_application();

// Why this launch ends, to the desktop's notifications when this copy holds the application's
// name on the bus (a launch from a browser or the desktop shows no standard error); nothing
// otherwise. Waits at most `bound` for the bus.
void tell_desktop_launch_refused(const std::string& text, std::chrono::milliseconds bound);

}  // namespace zorvik::shell
