// Deploys: background jobs that build a project's image with ko and deploy it with flyctl,
// either as a managed site of the service or to the user's own Fly.io account. The commands
// register through register_deploy_commands (commands/registry.hpp); the quit path calls
// cleanup_deploy_jobs (commands/cleanup.hpp). The pieces below are the deploy files, the
// script and the name rules, shared by both kinds of deploy and checked directly by tests.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "types/context.hpp"
#include "types/errors.hpp"
#include "types/project.hpp"

namespace zorvik::deploy {

namespace fs = std::filesystem;

// A failure the service (or a deploy tool) reported, with the message the interface shows.
inline DeployError server_error(std::string message) {
    return DeployError(DeployError::ServerError, std::move(message));
}

inline constexpr std::string_view kLogTarget = "zorvik_lib::commands::deploy";

// The fixed ko build configuration.
std::string ko_yaml_text(std::string_view base_image_host);

// The Fly.io app configuration; names are written as escaped TOML basic strings.
std::string fly_toml_text(std::string_view app_name, const std::optional<std::string>& volume_id);
std::string toml_string(std::string_view text);

// One literal shell word: '...' with every ' written as '\''. A NUL cannot be passed at all.
std::expected<std::string, DeployError> shell_quote(std::string_view value);

// ko build, then flyctl deploy of the pushed image; every value quoted.
std::expected<std::string, DeployError> deploy_script(const fs::path& ko, const fs::path& flyctl,
                                                      std::string_view image,
                                                      std::string_view app_name, bool ha_false);

// Base64 of "x:" + token, and the registry configuration holding it.
std::string registry_credential(std::string_view token);
std::string docker_config_json(std::string_view registry_host, std::string_view credential);

// The own-account app name: Unicode lower case, every character that is neither alphanumeric
// nor "-" replaced by "-", leading and trailing "-" removed.
std::string normalize_app_name(std::string_view app_name);

// A name handed to flyctl as a positional argument: empty or option-like names are refused.
std::expected<void, DeployError> check_fly_app_name(std::string_view name);

// Writes .ko.yaml unless something already exists at that path.
std::expected<void, DeployError> ensure_ko_yaml(const fs::path& project_dir,
                                                std::string_view base_image_host);
// Replaces fly.toml (never writing through a symlink).
std::expected<void, DeployError> write_fly_toml(const fs::path& project_dir,
                                                std::string_view app_name,
                                                const std::optional<std::string>& volume_id);
// Creates a fresh 0700 "zorvik-deploy-<uuid>" directory in `temp_root` with a 0600
// config.json; gives its path.
std::expected<fs::path, DeployError> write_docker_config(const fs::path& temp_root,
                                                         std::string_view registry_host,
                                                         std::string_view token);

// Clears the project's deployed_slug (an unknown project leaves the file as it was, saved all
// the same). Errors: "Failed to load projects: {}" or "Failed to save projects: {}" with the
// store's diagnostic text.
std::expected<void, DeployError> unlink_project(const Context& ctx, std::string_view project_id);

// Reads the project's record before a removal of `kind` touches anything outside: refuses
// when projects.json cannot be read, the project is unknown, or its link records another kind
// (one this build does not know included), so a managed site's name is never destroyed as an
// app of the same name in the user's own account (and the reverse). A link recorded before
// kinds were (none) passes.
std::expected<void, DeployError> check_link_kind(const Context& ctx, std::string_view project_id,
                                                 DeployKind kind);

// For tests: waits until no deploy monitor is running; false on timeout.
bool wait_for_monitors(std::chrono::milliseconds timeout);

}  // namespace zorvik::deploy
