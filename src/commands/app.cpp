/*
 * Ends the process on a confirmed quit and removes temporary files left by interrupted saves.
 * quit_app sets QUIT_CONFIRMED, stops child processes and deploy jobs, then calls _exit.
 * remove_stale_temporaries walks the data directory and its recovery, tools and per-project
 * folders, handing each to remove_temporaries_in with a test for that folder's temporary names.
 */
#include "commands/app.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string_view>

#include "commands/cleanup.hpp"
#include "commands/registry.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"

namespace zorvik {

std::atomic<bool> QUIT_CONFIRMED{false};

// _exit skips atexit handlers, static destructors and stdio flushing, so any cleanup must run
// before this call.
void exit_immediately() { ::_exit(0); }

void exit_after_cleanups(const Context& ctx) {
    cleanup_children_on_exit(ctx);
    cleanup_deploy_jobs();
    exit_immediately();
}

namespace {

// Removes the regular files in `dir` whose names `is_temp` accepts; nothing else is touched.
void remove_temporaries_in(const fs::path& dir,
                           const std::function<bool(std::string_view)>& is_temp) {
    std::error_code ec;
    // A missing or unreadable directory sets ec and ends the loop quietly; lstat keeps a symlink
    // from counting as a regular file, so a link is never followed or removed.
    for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        const fs::path& path = it->path();
        struct stat st {};
        if (!is_temp(path.filename().native()) || ::lstat(path.c_str(), &st) != 0 ||
            !S_ISREG(st.st_mode))
            continue;
        if (::unlink(path.c_str()) == 0)
            log::info("zorvik_lib::commands::app", "Removed stale temporary file {}",
                      path.string());
    }
}

}  // namespace

void remove_stale_temporaries(const AppPaths& paths) {
    const fs::path data = paths.data_dir();
    if (data.empty()) return;
    remove_temporaries_in(data, [](std::string_view name) {
        return name == "preferences.tmp" || is_unique_temp_of(name, "projects.json") ||
               is_unique_temp_of(name, "auth.json");
    });
    // Recovery files all end in ".json", so a ".tmp" there is always a save's temporary.
    remove_temporaries_in(data / "recovery",
                          [](std::string_view name) { return name.ends_with(".tmp"); });
    remove_temporaries_in(data / "tools",
                          [](std::string_view name) { return name == "setup-status.tmp"; });
    std::error_code ec;
    for (fs::directory_iterator it(data / "projects", ec); !ec && it != fs::directory_iterator();
         it.increment(ec)) {
        std::error_code dir_ec;
        if (!it->is_directory(dir_ec) || it->is_symlink(dir_ec)) continue;
        remove_temporaries_in(
            it->path(), [](std::string_view name) { return is_unique_temp_of(name, "fly.toml"); });
    }
}

void quit_app(const Context& ctx) {
    log::info("zorvik_lib::commands::app", "Quit confirmed — performing graceful shutdown");
    QUIT_CONFIRMED.store(true, std::memory_order_release);
    exit_after_cleanups(ctx);
}

void register_app_commands(Dispatcher& d) {
    // quit_app ends in _exit, so this lambda never returns a Reply.
    d.bind("quit_app", [](const Context& ctx, const Args&) -> Reply { quit_app(ctx); });
}

}  // namespace zorvik
