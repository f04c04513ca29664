#include "app/quit.hpp"

#include "commands/app.hpp"
#include "shell/gtk/shell.hpp"

namespace zorvik {

void emit_confirm_quit(EventSink& events) { events.emit("confirm-quit", nullptr); }

bool on_main_window_close_request(EventSink& events) {
    if (QUIT_CONFIRMED.load(std::memory_order_acquire)) return true;
    emit_confirm_quit(events);
    return false;
}

void install_quit_protocol(const Context& ctx) {
    shell::set_close_request_handler([&ctx] { return on_main_window_close_request(ctx.events); });
    // The loop ends by itself only when the session ends it (signals, lost display, a destroyed
    // window, or an exit or restart asked by the page): clean up and end without the shell's
    // own shutdown, so no restart happens and no window state is written.
    shell::set_loop_exit_handler([&ctx] { exit_after_cleanups(ctx); });
}

}  // namespace zorvik
