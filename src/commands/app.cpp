#include "commands/app.hpp"

#include <unistd.h>

#include "commands/cleanup.hpp"
#include "commands/registry.hpp"
#include "utils/log.hpp"

namespace zorvik {

std::atomic<bool> QUIT_CONFIRMED{false};

void exit_immediately() { ::_exit(0); }

void exit_after_cleanups(const Context& ctx) {
    cleanup_children_on_exit(ctx);
    cleanup_deploy_jobs();
    exit_immediately();
}

void quit_app(const Context& ctx) {
    log::info("zorvik_lib::commands::app", "Quit confirmed — performing graceful shutdown");
    QUIT_CONFIRMED.store(true, std::memory_order_release);
    exit_after_cleanups(ctx);
}

void register_app_commands(Dispatcher& d) {
    d.bind("quit_app", [](const Context& ctx, const Args&) -> Reply { quit_app(ctx); });
}

}  // namespace zorvik
