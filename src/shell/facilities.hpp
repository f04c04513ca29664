// The shell's own commands that the page calls by name ("plugin:<facility>|<command>"), each
// behind the permission set. Main thread only.
#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/dispatcher.hpp"

namespace zorvik::shell {

struct FacilityCall {
    std::string_view cmd;
    const nlohmann::json& args;
    bool automation;  // the bare round trip used by the bridge benchmark answers only then
};

// Answers exactly once, at once or later on the main thread (dialogs, the clipboard); never
// for a process exit, which ends the process.
void call_facility(const FacilityCall& call, std::function<void(Reply)> respond);

// The names of the facility commands this shell serves (a subset of the grants).
std::vector<std::string> served_facility_commands();

// The event the page hears when the window `main` gains or loses the focus (payload: bool).
inline constexpr std::string_view kFocusEvent = "window://focus-changed";
// The event the page hears when the window is maximized, restored, or enters or leaves full
// screen (no payload: the page reads the state); a change of size alone may not tell it.
inline constexpr std::string_view kWindowStateEvent = "window://state-changed";

// ---- what the facilities need of the shell (defined with it) ----
void router_listen(const std::string& name);
void router_unlisten(const std::string& name);
void router_emit(const std::string& name, std::string payload);
bool router_listening(const std::string& name);
void* main_gtk_window();          // GtkWindow*, null before the window exists or after it is gone
void request_main_close();        // the window manager's close request: the close handler decides
[[noreturn]] void end_process();  // the loop-exit path: clean-ups, then exit

}  // namespace zorvik::shell
