// The file format's I/O: where projects.json and the projects live, and reading and writing it.

#include <sys/stat.h>

#include <string>

#include "commands/projects.hpp"
#include "commands/projects_internal.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/try.hpp"

namespace zorvik {

using namespace project_detail;

// An empty data directory is an error, never a relative "projects.json".
std::expected<fs::path, ProjectError> projects_file_path(const Context& ctx) {
    fs::path data = ctx.paths.data_dir();
    if (data.empty())
        return std::unexpected(io_error("Failed to get app data dir: no data directory"));
    return data / "projects.json";
}

std::expected<fs::path, ProjectError> projects_dir(const Context& ctx) {
    fs::path data = ctx.paths.data_dir();
    if (data.empty())
        return std::unexpected(io_error("Failed to get app data dir: no data directory"));
    return data / "projects";
}

// The installed template wins; the other candidate is BUILD_SOURCE_DIR joined with
// "../workspace-go" as written, without normalising. An error from exists counts as absent.
std::expected<fs::path, ProjectError> locate_go_template(const Context& ctx) {
    fs::path resources = ctx.paths.resource_dir();
    if (resources.empty())
        return std::unexpected(io_error("Failed to get resource dir: no resource directory"));
    fs::path installed = resources / "workspace-go";
    std::error_code ec;
    if (fs::exists(installed, ec)) return installed;
    fs::path beside_sources = fs::path(ctx.settings.get("BUILD_SOURCE_DIR")) / "../workspace-go";
    if (fs::exists(beside_sources, ec)) return beside_sources;
    return std::unexpected(ProjectError{ProjectError::NotFound,
                                        fmt::format("Go workspace template not found at {} or {}",
                                                    installed.string(), beside_sources.string())});
}

// Read and parse failures both come back as io errors carrying the underlying message.
std::expected<ProjectsFile, ProjectError> project_detail::read_projects_file(const fs::path& path) {
    auto text = read_utf8_file(path);
    if (!text)
        return std::unexpected(
            io_error(fmt::format("Failed to read projects file: {}", text.error())));
    auto parsed = parse_projects_file(*text);
    if (!parsed)
        return std::unexpected(
            io_error(fmt::format("Failed to parse projects file: {}", parsed.error())));
    return std::move(*parsed);
}

std::expected<void, ProjectError> save_projects(const Context& ctx, const ProjectsFile& file) {
    auto path = TRY(projects_file_path(ctx));
    if (auto made = create_private_dirs(path.parent_path()); !made)
        return std::unexpected(
            io_error(fmt::format("Failed to create directory: {}", made.error())));
    // Serialised before the write so the whole file is replaced in one go.
    std::string text = serialize_projects_file(file);
    // The store names directories the app runs code in and ports whose holders it kills, so
    // nobody but its owner may write it, whatever the umask allows.
    struct stat st {};
    // lstat checks the path itself, not what a link names; when the file is absent no warning is
    // logged.
    if (::lstat(path.c_str(), &st) == 0 && (st.st_mode & 022) != 0) {
        log::warn(kProjectsLog,
                  "{} was writable by group or others (mode {:o}); those bits are dropped",
                  path.string(), st.st_mode & 07777);
    }
    // A unique temporary sibling: a save outside ProjectStore::update never shares one.
    auto written = write_file_atomic_unique(path, text, 0644);
    if (!written) {
        // cleanup_failure is only filled when the temporary file could not be removed after the
        // rename failed; the save still fails with the main reason.
        if (!written.error().cleanup_failure.empty()) {
            log::warn(kProjectsLog, "Failed to remove temp file after rename failure: {}",
                      written.error().cleanup_failure);
        }
        return std::unexpected(
            io_error(fmt::format("Failed to write projects file: {}", written.error().reason)));
    }
    return {};
}

}  // namespace zorvik
