// Building and running the shell; used only by `run` (src/app/app.cpp).
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <string_view>

#include "shell/app_config.hpp"
#include "shell/gtk/shell.hpp"

namespace zorvik::shell {

// The built-in blank page: the start-up benchmark's baseline, served by the same scheme and
// window as the interface. Reachable only when the shell was built with `blank_start`.
inline constexpr std::string_view kBlankPath = "/__blank";

struct ShellOptions {
    bool automation = false;   // let WebKitWebDriver drive the window `main`
    bool blank_start = false;  // start on kBlankPath instead of the interface; automation only
    std::string saved_theme = "system";  // the preferences' theme, for the window's first frames
};

// Builds the web context, the app scheme and the bridge, and stores the shell's handle.
// No window exists yet. Main thread, once GTK has opened the display (claim_instance), once.
std::expected<void, std::string> build(AppConfig config, Dispatcher& dispatcher,
                                       ShellOptions options);

// Runs the GTK loop: creates the window `main`, then calls `setup` once, on the main thread,
// before any other event is handled. Returns only when the loop ends and the loop-exit
// handler returned.
void run_loop(std::function<void()> setup);

}  // namespace zorvik::shell
