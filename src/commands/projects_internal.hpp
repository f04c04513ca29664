// What the files of the projects area share: the log target, error helpers, the git
// environment, the per-project server lock and the slugs reserved by creations in progress.
#pragma once

#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <system_error>

#include "bindings/dispatcher.hpp"
#include "commands/projects.hpp"
#include "types/errors.hpp"
#include "utils/fs_util.hpp"
#include "utils/guarded.hpp"
#include "utils/process.hpp"

namespace zorvik::project_detail {

inline constexpr const char* kProjectsLog = "zorvik_lib::commands::projects";

inline ProjectError io_error(std::string message) {
    return {ProjectError::IoError, std::move(message)};
}
inline ProjectError not_found(std::string id) {
    return {ProjectError::NotFound, fmt::format("Project {} not found", id)};
}

inline std::string ec_text(const std::error_code& ec) { return os_error(ec.value()); }

// projects.json at `path`, read and parsed; the error says which of the two failed.
std::expected<ProjectsFile, ProjectError> read_projects_file(const fs::path& path);

// The inherited environment, kept from pointing git at another repository and from climbing
// above the project directory into an enclosing one.
Env git_env(const fs::path& dir);

// Kills the recorded server only when it still is the project's (see belongs_to_project).
void kill_project_server(std::uint32_t pid, const std::string& project_path);

// Serialises start and stop of one project, so overlapping starts leave one server.
std::mutex& server_lock(const std::string& id);

// Slugs whose directory is reserved by a creation still in progress; orphan clean-up must not
// take such a directory for an orphan.
// A multiset: two creations of one name may overlap.
using Reservations = Guarded<std::multiset<std::string, std::less<>>>;
Reservations& reservations();

void register_project_create_commands(Dispatcher& d);
void register_go_server_commands(Dispatcher& d);

}  // namespace zorvik::project_detail
