// Recovery files: small JSON documents the interface stores outside its own storage (chiefly
// crash records) under the data directory's `recovery` folder.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "types/context.hpp"
#include "types/errors.hpp"

namespace zorvik {

inline constexpr std::uint32_t RECOVERY_MAX_BYTES = 10485760;
inline constexpr std::int64_t RECOVERY_MAX_AGE_SECS = 604800;

// Not empty, at most 100 characters, one optional ".ext"; the error is the message text.
std::expected<void, std::string> validate_filename(std::string_view name);

// `recovery` in the data directory, created with its parents.
std::expected<fs::path, std::string> recovery_dir(const Context& ctx);

std::expected<void, RecoveryError> save_emergency_data(const Context& ctx,
                                                       std::string_view filename, const json& data);
std::expected<json, RecoveryError> load_emergency_data(const Context& ctx,
                                                       std::string_view filename);
std::expected<std::uint32_t, RecoveryError> cleanup_old_recovery_files(const Context& ctx);

}  // namespace zorvik
