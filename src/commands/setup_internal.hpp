// What the files of the setup area share: failure and text helpers of the run, the
// download and the verification.
#pragma once

#include <fmt/format.h>
#include <string.h>

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

#include "commands/setup.hpp"
#include "types/errors.hpp"
#include "utils/fs_util.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace zorvik::setup::detail {

inline constexpr std::string_view T = kLogTarget;

// Returns std::unexpected, which converts into any std::expected whose error type is ProjectError.
inline std::unexpected<ProjectError> fail(int kind, std::string message) {
    return std::unexpected(ProjectError(kind, std::move(message)));
}

inline std::string ec_reason(const std::error_code& ec) { return os_error(ec.value()); }

// A path whose status cannot be read counts as absent, the same as a path that does not exist.
inline bool path_exists(const fs::path& p) {
    std::error_code ec;
    auto st = fs::status(p, ec);
    return !ec && fs::exists(st);
}

inline std::string exit_text(const ExitStatus& status) {
    // Gives the exit code for a normal exit, and otherwise the signal number with its name, for
    // example signal: 9 (SIGKILL). sigabbrev_np returns null for a number it does not know.
    if (status.exited) return fmt::format("exit status: {}", status.code);
    const char* abbrev = sigabbrev_np(status.signal);
    if (abbrev) return fmt::format("signal: {} (SIG{})", status.signal, abbrev);
    return fmt::format("signal: {}", status.signal);
}

// Child output and paths may hold bytes that are not valid UTF-8; they pass through utf8_lossy
// before going into logs or messages.
inline std::string out_text(const std::string& bytes) { return utf8_lossy(bytes); }
inline std::string trimmed(const std::string& bytes) {
    return std::string(trim(utf8_lossy(bytes)));
}

inline std::string path_text(const fs::path& p) { return utf8_lossy(p.native()); }

}  // namespace zorvik::setup::detail
