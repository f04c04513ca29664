// The quit protocol of the window `main`: close requests become "confirm-quit" until the user
// confirms, and every other end of the event loop runs the exit clean-ups.
#pragma once

#include "types/context.hpp"

namespace zorvik {

// Emits "confirm-quit" (payload null) to the whole interface.
void emit_confirm_quit(EventSink& events);

// The close-request decision for `main`: true lets it close (the quit was confirmed); otherwise
// asks the interface to confirm and keeps the window open.
bool on_main_window_close_request(EventSink& events);

// Installs the close-request handler of `main` and the loop-exit handler (signals, lost
// display, window destroyed), which runs the clean-ups and exits with status 0. Main thread,
// from the setup hook; `ctx` lives for the process.
void install_quit_protocol(const Context& ctx);

}  // namespace zorvik
