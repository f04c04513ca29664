// Building and running the shell; used only by `run` (src/lib/app.cpp).
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/app_config.hpp"
#include "shell/shell.hpp"

namespace zorvik::shell {

struct ShellOptions {
    bool automation = false;  // let WebKitWebDriver drive the window `main`
};

// Opens the display; false when GTK cannot (no display).
bool init_gtk(int& argc, char**& argv);

// Builds the web context, the app scheme and the bridge, and stores the shell's handle.
// No window exists yet. Main thread, after init_gtk, once.
std::expected<void, std::string> build(AppConfig config, Dispatcher& dispatcher,
                                       ShellOptions options);

// Runs the GTK loop: creates the window `main`, then calls `setup` once, on the main thread,
// before any other event is handled. Returns only when the loop ends and the loop-exit
// handler returned.
void run_loop(std::function<void()> setup);

}  // namespace zorvik::shell
