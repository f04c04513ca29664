/*
 * Stores, loads and prunes small JSON documents in the data directory's `recovery` folder, and
 * binds the three operations to the dispatcher under their own names. Save and load both check the
 * name with validate_filename, resolve and create the folder through recovery_dir, and append
 * ".json". As a result, a name reaches the file system only as one path component. Saving
 * serialises with a byte limit and writes through a temporary sibling under the per-path file
 * lock. Loading checks with stat before reading and parses with a depth limit. Clean-up walks the
 * folder and unlinks ".json" files older than RECOVERY_MAX_AGE_SECS.
 */
#include "commands/recovery.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <regex>
#include <system_error>

#include "commands/registry.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kRecoveryLog = "zorvik_lib::commands::recovery";

// Built once, on first use. It accepts a stem of letters, digits, '_' or '-', optionally followed
// by a single '.' and a letters-and-digits extension. "crash-1", "a_b.v2" pass; "a.b.c", ".json",
// "../x" and names with spaces or '/' fail.
const std::regex& FILENAME_REGEX() {
    static const std::regex re("^[a-zA-Z0-9_-]+(\\.[a-zA-Z0-9]+)?$");
    return re;
}

// Counts UTF-8 code points by skipping continuation bytes (10xxxxxx), so "é" stored as the two
// bytes C3 A9 counts as 1. Names that pass the pattern are ASCII, where this equals the byte
// count.
std::size_t char_count(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text) {
        if ((c & 0xC0) != 0x80) ++n;
    }
    return n;
}

// The name comes from the page unchecked: escaped so it cannot forge log lines.
std::string loggable(std::string_view name) { return log::escape_control(name); }

// The extension as the file's own name gives it: none for "json" or ".json".
std::string_view extension_of(std::string_view file_name) {
    // rfind takes the last dot: "a.b.json" gives "json", "name." gives an empty view, and a dot at
    // position 0 means no extension at all.
    auto dot = file_name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return {};
    return file_name.substr(dot + 1);
}

}  // namespace

std::expected<void, std::string> validate_filename(std::string_view name) {
    // The order of checks decides which message comes back: emptiness first, then length, then the
    // pattern. For example, 101 letters fail on length even though the pattern alone would accept
    // them.
    if (name.empty()) return std::unexpected(std::string("Filename cannot be empty"));
    if (char_count(name) > 100)
        return std::unexpected(std::string("Filename too long (max 100 characters)"));
    if (!std::regex_match(name.begin(), name.end(), FILENAME_REGEX())) {
        return std::unexpected(
            std::string("Invalid filename: only alphanumeric characters, dashes, underscores, and "
                        "dots allowed"));
    }
    return {};
}

// Rejecting an empty data directory matters: otherwise `data / "recovery"` would be the relative
// path "recovery", resolved against the working directory.
std::expected<fs::path, std::string> recovery_dir(const Context& ctx) {
    fs::path data = ctx.paths.data_dir();
    if (data.empty())
        return std::unexpected(std::string("Failed to get app data directory: no data directory"));
    fs::path dir = data / "recovery";
    if (auto made = create_private_dirs(dir); !made)
        return std::unexpected("Failed to create recovery directory: " + made.error());
    return dir;
}

std::expected<void, RecoveryError> save_emergency_data(const Context& ctx,
                                                       std::string_view filename,
                                                       const json& data) {
    // Logged before validation, so a rejected name still appears in the log.
    log::info(kRecoveryLog, "Saving emergency data to file: {}", loggable(filename));
    if (auto ok = validate_filename(filename); !ok)
        return std::unexpected(RecoveryError(RecoveryError::ValidationError, ok.error()));

    // nlohmann's objects are ordered maps, so keys come out in ascending byte order. The
    // writer stops at the limit: deep nesting makes the pretty text grow with the square of
    // the depth, and measuring it in full would cost far more than the limit.
    auto text = dump_json_bounded(data, 2, RECOVERY_MAX_BYTES);
    // A missing text means the bounded writer hit RECOVERY_MAX_BYTES; the call fails as too large
    // before the directory is even created.
    if (!text) return std::unexpected(RecoveryError::too_large(RECOVERY_MAX_BYTES));

    auto dir = recovery_dir(ctx);
    if (!dir) return std::unexpected(RecoveryError(RecoveryError::IoError, dir.error()));
    // "crash" becomes recovery/crash.json. A name that already ends in ".json" gets a second one:
    // "crash.json" becomes crash.json.json, which clean-up still treats as a ".json" file.
    fs::path path = *dir / (std::string(filename) + ".json");

    // One writer per file at a time, so concurrent saves never share the temporary file.
    std::lock_guard lock(file_lock(path));
    auto written = write_file_atomic(path, temp_sibling(path), *text);
    if (!written) {
        const WriteFailure& f = written.error();
        // The log line tells a failed write of the temporary file apart from a failure at a later
        // step. The caller gets the same IoError with the reason either way.
        if (f.step == WriteStep::Write) {
            log::error(kRecoveryLog, "Failed to write emergency data file: {}", f.reason);
        } else {
            log::error(kRecoveryLog, "Failed to finalize emergency data file: {}", f.reason);
            if (!f.cleanup_failure.empty()) {
                log::warn(kRecoveryLog, "Failed to remove temp file after rename failure: {}",
                          f.cleanup_failure);
            }
        }
        return std::unexpected(RecoveryError(RecoveryError::IoError, f.reason));
    }
    log::info(kRecoveryLog, "Successfully saved emergency data to {}", path.string());
    return {};
}

std::expected<json, RecoveryError> load_emergency_data(const Context& ctx,
                                                       std::string_view filename) {
    log::info(kRecoveryLog, "Loading emergency data from file: {}", loggable(filename));
    if (auto ok = validate_filename(filename); !ok)
        return std::unexpected(RecoveryError(RecoveryError::ValidationError, ok.error()));

    auto dir = recovery_dir(ctx);
    if (!dir) return std::unexpected(RecoveryError(RecoveryError::IoError, dir.error()));
    fs::path path = *dir / (std::string(filename) + ".json");

    struct stat st {};
    // Any stat failure, not only a missing file, is reported as FileNotFound. The full path goes
    // only to the log.
    if (::stat(path.c_str(), &st) != 0) {
        log::info(kRecoveryLog, "Recovery file not found: {}", path.string());
        return std::unexpected(RecoveryError(RecoveryError::FileNotFound));
    }
    auto text = read_utf8_file(path);
    if (!text) {
        log::error(kRecoveryLog, "Failed to read recovery file: {}", text.error());
        // Read failures reach the caller as IoError carrying the reader's message.
        return std::unexpected(RecoveryError(RecoveryError::IoError, text.error()));
    }
    // A key given twice keeps its last value, as when the data was saved.
    auto value = parse_json_limited<json>(*text, kFreeJsonDepth,
                                          [](int, json::parse_event_t, json&) { return true; });
    // Any failure from the depth-limited parser becomes ParseError with the parser's message.
    if (!value) {
        log::error(kRecoveryLog, "Failed to parse recovery JSON: {}", value.error());
        return std::unexpected(RecoveryError(RecoveryError::ParseError, value.error()));
    }
    log::info(kRecoveryLog, "Successfully loaded emergency data");
    return std::move(*value);
}

std::expected<std::uint32_t, RecoveryError> cleanup_old_recovery_files(const Context& ctx) {
    log::info(kRecoveryLog, "Cleaning up old recovery files");
    auto dir = recovery_dir(ctx);
    if (!dir) return std::unexpected(RecoveryError(RecoveryError::IoError, dir.error()));

    auto since_epoch = ctx.clock.now().time_since_epoch();
    // A clock before the epoch is rejected outright, so no file is judged against a negative
    // cutoff.
    if (since_epoch.count() < 0) {
        return std::unexpected(
            RecoveryError(RecoveryError::IoError, "second time provided was later than self"));
    }
    // Whole seconds since the epoch minus 604800. With now at 1,000,000 s the cutoff is 395,200: a
    // file modified at 395,199 is removed, one at 395,200 is kept, because the comparison below is
    // strict.
    const std::int64_t cutoff =
        std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count() -
        RECOVERY_MAX_AGE_SECS;

    std::uint32_t removed = 0;
    auto on_entry = [&](const std::string& name) {
        // Only an exact lowercase "json" extension qualifies. "x.JSON", ".json" and files without
        // an extension are left alone.
        if (extension_of(name) != "json") return;
        const fs::path path = *dir / name;
        struct stat st {};
        // Failures on a single entry are logged and skipped. They neither stop the walk nor count.
        if (::stat(path.c_str(), &st) != 0) {
            log::warn(kRecoveryLog, "Failed to get file metadata: {}", os_error(errno));
            return;
        }
        if (st.st_mtim.tv_sec < 0) {
            log::warn(kRecoveryLog, "Failed to convert modification time: {}",
                      "second time provided was later than self");
            return;
        }
        if (static_cast<std::int64_t>(st.st_mtim.tv_sec) < cutoff) {
            // `removed` counts successful unlinks only, so the result can be lower than the number
            // of expired files.
            if (::unlink(path.c_str()) == 0) {
                log::info(kRecoveryLog, "Removed old recovery file: {}", path.string());
                ++removed;
            } else {
                log::warn(kRecoveryLog, "Failed to remove old recovery file: {}", os_error(errno));
            }
        }
    };
    auto on_error = [](const std::string& reason) {
        log::warn(kRecoveryLog, "Failed to read directory entry: {}", reason);
    };
    // Per-entry read errors only warn through on_error. A failure reported by list_dir itself
    // makes the whole call an IoError, even if some files were already unlinked.
    if (auto listed = list_dir(*dir, on_entry, on_error); !listed) {
        log::error(kRecoveryLog, "Failed to read recovery directory: {}", listed.error());
        return std::unexpected(RecoveryError(RecoveryError::IoError, listed.error()));
    }
    log::info(kRecoveryLog, "Cleanup complete. Removed {} old recovery files", removed);
    return removed;
}

void register_recovery_commands(Dispatcher& d) {
    // Argument names are "filename" and "data"; the dispatch name equals the function name for all
    // three commands.
    d.bind("save_emergency_data", [](const Context& ctx, const Args& args) {
        return to_reply(save_emergency_data(ctx, args.text("filename"), args.value("data")));
    });
    d.bind("load_emergency_data", [](const Context& ctx, const Args& args) {
        return to_reply(load_emergency_data(ctx, args.text("filename")));
    });
    d.bind("cleanup_old_recovery_files", [](const Context& ctx, const Args&) {
        return to_reply(cleanup_old_recovery_files(ctx));
    });
}

}  // namespace zorvik
