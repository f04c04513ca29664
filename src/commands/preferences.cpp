/*
 * Loads and saves the app preferences as preferences.json in the data directory. Both paths go
 * through preferences_path, which also creates that directory. Loading returns defaults when the
 * file is absent; otherwise it reads, parses strictly with a depth limit, and converts the result.
 * Saving checks the theme, serialises with indent 2 and writes through a temporary sibling while
 * holding a per-path lock. Failures are logged and returned as text; the dispatcher exposes both
 * commands.
 */
#include "commands/preferences.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include "commands/registry.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

constexpr const char* kPreferencesLog = "zorvik_lib::commands::preferences";

std::expected<fs::path, std::string> preferences_path(const Context& ctx) {
    fs::path dir = ctx.paths.data_dir();
    // An empty data directory is an error, since joining it would yield the relative path
    // "preferences.json".
    if (dir.empty()) return std::unexpected("Failed to get app data directory: no data directory");
    if (auto made = create_private_dirs(dir); !made)
        return std::unexpected(
            fmt::format("Failed to create app data directory: {}", made.error()));
    return dir / "preferences.json";
}

}  // namespace

std::expected<AppPreferences, std::string> load_preferences(const Context& ctx) {
    log::debug(kPreferencesLog, "Loading preferences from disk");
    auto path = TRY(preferences_path(ctx));
    struct stat st {};
    // Any stat failure, not only a missing file, takes this path and yields defaults.
    if (::stat(path.c_str(), &st) != 0) {
        log::info(kPreferencesLog, "Preferences file not found, using defaults");
        return AppPreferences{};
    }
    auto text = read_utf8_file(path);
    if (!text) {
        auto message = fmt::format("Failed to read preferences file: {}", text.error());
        log::error(kPreferencesLog, "{}", message);
        return std::unexpected(message);
    }
    auto parsed = parse_json_strict(*text, kRecordJsonDepth);
    // Parse and conversion errors are merged here so both take the same log-and-return path.
    std::expected<AppPreferences, std::string> prefs =
        parsed ? preferences_from_json(*parsed) : std::unexpected(parsed.error());
    if (!prefs) {
        log::error(kPreferencesLog, "Failed to parse preferences JSON: {}", prefs.error());
        return std::unexpected(fmt::format("Failed to parse preferences: {}", prefs.error()));
    }
    log::info(kPreferencesLog, "Successfully loaded preferences");
    return prefs;
}

std::expected<void, std::string> save_preferences(const Context& ctx,
                                                  const AppPreferences& preferences) {
    const auto& theme = preferences.theme;
    // The theme is checked before anything touches the disk; no other field is validated in this
    // function.
    if (theme != "light" && theme != "dark" && theme != "system") {
        return std::unexpected("Invalid theme: must be 'light', 'dark', or 'system'");
    }
    log::debug(kPreferencesLog, "Saving preferences to disk: {}", preferences_debug(preferences));
    auto path = TRY(preferences_path(ctx));
    // Serialised before the lock is taken, so the lock covers only the write.
    std::string text = dump_json(preferences_to_json(preferences), 2);

    // Concurrent saves share preferences.tmp; the lock keeps them from interleaving.
    std::lock_guard lock(file_lock(path));
    auto written = write_file_atomic(path, temp_sibling(path), text);
    if (!written) {
        const auto& f = written.error();
        // A failure at the write step and a failure at any later step get different messages. A
        // failed temp-file removal is only logged and never changes what is returned.
        if (f.step == WriteStep::Write) {
            auto message = fmt::format("Failed to write preferences file: {}", f.reason);
            log::error(kPreferencesLog, "{}", message);
            return std::unexpected(message);
        }
        log::error(kPreferencesLog, "Failed to finalize preferences file: {}", f.reason);
        if (!f.cleanup_failure.empty()) {
            log::warn(kPreferencesLog, "Failed to remove temp file after rename failure: {}",
                      f.cleanup_failure);
        }
        return std::unexpected(fmt::format("Failed to finalize preferences file: {}", f.reason));
    }
    log::info(kPreferencesLog, "Successfully saved preferences to {}", path.string());
    return {};
}

void register_preferences_commands(Dispatcher& d) {
    d.bind("load_preferences",
           [](const Context& ctx, const Args&) { return to_reply(load_preferences(ctx)); });
    // The raw JSON argument is converted first; if conversion fails, that error is returned and
    // save_preferences never runs.
    d.bind("save_preferences", [](const Context& ctx, const Args& args) -> Reply {
        auto prefs = preferences_from_json(args.value("preferences"));
        if (!prefs) return std::unexpected(json(prefs.error()));
        return to_reply(save_preferences(ctx, *prefs));
    });
}

}  // namespace zorvik
