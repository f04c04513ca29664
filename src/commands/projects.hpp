// Local projects: the store in projects.json, creation from the Go template, development
// servers, removal, export and orphan clean-up.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>

#include "types/context.hpp"
#include "types/errors.hpp"
#include "types/project.hpp"
#include "utils/json_util.hpp"

namespace zorvik {

namespace fs = std::filesystem;

// <data>/projects.json
std::expected<fs::path, ProjectError> projects_file_path(const Context& ctx);
// <data>/projects
std::expected<fs::path, ProjectError> projects_dir(const Context& ctx);
// workspace-go in the resource directory, else BUILD_SOURCE_DIR/../workspace-go.
std::expected<fs::path, ProjectError> locate_go_template(const Context& ctx);

// A missing file is the empty store (next_port 3100); nothing is written. The parsed file is
// kept between calls and read again whenever stat shows another file, size or time.
std::expected<ProjectsFile, ProjectError> load_projects(const Context& ctx);
// list_projects' answer, served from the kept parse as prepared JSON text.
std::expected<PreparedJson, ProjectError> list_projects_json(const Context& ctx);
// Whether a file last changed at `ctime_ns`, read at `now_ns` (the context's clock; both in
// nanoseconds since the epoch), can no longer be changed within the same file-time tick, so
// that its stamp names exactly what was read.
bool store_stamp_settled(std::int64_t ctime_ns, std::int64_t now_ns);
// Replaces the whole file through a temporary sibling and a rename.
std::expected<void, ProjectError> save_projects(const Context& ctx, const ProjectsFile& file);

// One read-modify-write of projects.json under the process-wide lock of that file, held from
// load to save. `fn` changes its copy and answers whether to save it; an error from `fn` is
// returned and nothing is saved. Never run a copy, a git run, a kill or a download inside `fn`.
class ProjectStore {
  public:
    using Change = std::function<std::expected<bool, ProjectError>(ProjectsFile&)>;
    static std::expected<void, ProjectError> update(const Context& ctx, const Change& fn);
};

}  // namespace zorvik
