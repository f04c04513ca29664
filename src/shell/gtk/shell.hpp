// What the rest of the app may ask of the GTK/WebKit shell. Every call here is safe from any
// thread: calls that touch GTK are marshalled to the main thread. Before the shell runs
// (`running()` is false) the window calls do nothing.
#pragma once

#include <expected>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "types/context.hpp"

namespace zorvik {
class Dispatcher;
}

namespace zorvik::shell {

using json = nlohmann::json;

// The process-wide sink of page events. Thread-safe; events are delivered on the main thread.
// An event whose name the page does not listen for yet is queued (bounded per name, oldest
// dropped first) and delivered when the page starts listening for it. Usable before the
// window exists.
EventSink& event_sink();

// Delivers `event` only if the page listens for it right now; otherwise drops it (log lines).
void emit_transient(std::string_view event, const json& payload);

// Runs `fn` on the GTK main thread (at once when called there while the loop runs).
void run_on_main(std::function<void()> fn);

// Hands an outside address to the desktop's default handler for its scheme (GIO's launch,
// which goes through the desktop portal when sandboxed). Only http, https, mailto and tel
// addresses are handed on. `done` runs once, on the main thread, with the reason to show the
// person when nothing was launched.
using OpenDone = std::function<void(std::expected<void, std::string>)>;
void open_outside(std::string url, OpenDone done);

// Raises, de-iconifies and focuses the window `main`.
void present_main_window();
// Maximizes the window `main`.
void maximize_main_window();

// Called on the main thread when the user or the window manager asks to close `main`:
// return true to let it close, false to keep it open. Without a handler it closes.
void set_close_request_handler(std::function<bool()> handler);

// Called once on the main thread when the event loop would end by itself: the display
// connection was lost, the window `main` was destroyed, or the session asked the process to
// terminate (SIGTERM, SIGHUP, SIGINT). The handler is expected to end the process (_exit);
// if it returns, or none is set, the process exits with status 0.
void set_loop_exit_handler(std::function<void()> handler);

// True once the shell has been built and its handle stored (set once, never cleared).
bool running();

// The dispatcher, the command context and the `--automation` flag of this run. Valid only
// while `running()` is true.
Dispatcher& dispatcher();
const Context& context();
bool automation();

}  // namespace zorvik::shell
