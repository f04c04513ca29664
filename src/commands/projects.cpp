#include "commands/projects.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "commands/projects_internal.hpp"
#include "commands/registry.hpp"
#include "commands/terminal.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/platform/kill.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

using namespace project_detail;

namespace {

// Only `projects/<slug>` itself, and not a symlink, may be removed with everything in it.
bool is_removable_project_dir(const fs::path& root, const Project& p) {
    if (p.slug.empty() || p.slug == "." || p.slug == ".." || p.slug.find('/') != std::string::npos)
        return false;
    fs::path expected = (root / p.slug).lexically_normal();
    fs::path actual = fs::path(p.path).lexically_normal();
    if (actual != expected) return false;
    std::error_code ec;
    auto st = fs::symlink_status(actual, ec);
    return !ec && !fs::is_symlink(st);
}

std::expected<void, ProjectError> delete_project(const Context& ctx, const std::string& id) {
    // Held until the record is gone: a start of this project either finished before (and its
    // pid is in the load below) or finds no project afterwards.
    std::lock_guard serial(server_lock(id));
    auto store = TRY(load_projects(ctx));
    const Project* found = store.find(id);
    if (!found) return std::unexpected(not_found(id));
    Project project = *found;

    std::error_code ec;
    struct stat st {};
    bool exists = ::lstat(project.path.c_str(), &st) == 0;
    if (exists) {
        auto root = TRY(projects_dir(ctx));
        if (!is_removable_project_dir(root, project)) {
            return std::unexpected(io_error(fmt::format(
                "Failed to remove project directory: {} is not a project directory inside {}",
                project.path, root.string())));
        }
    }

    close_project_pty_sessions(project.id);
    if (project.go_server_pid) kill_project_server(*project.go_server_pid, project.path);
    kill_process_on_port(project.port);

    if (exists) {
        fs::remove_all(project.path, ec);
        if (ec)
            return std::unexpected(
                io_error(fmt::format("Failed to remove project directory: {}", ec_text(ec))));
    }

    auto saved =
        ProjectStore::update(ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            std::erase_if(f.projects, [&](const Project& p) { return p.id == id; });
            return true;
        });
    if (!saved) return std::unexpected(saved.error());
    log::info(kProjectsLog, "Deleted project '{}'", log::escape_control(project.name));
    return {};
}

std::expected<void, ProjectError> export_project(const Context& ctx, const std::string& id,
                                                 const std::string& save_path) {
    // The system would take the name only up to the NUL and write somewhere else.
    if (save_path.find('\0') != std::string::npos) {
        return std::unexpected(ProjectError{ProjectError::ValidationError,
                                            "Invalid save path: it contains a NUL byte"});
    }
    auto store = TRY(load_projects(ctx));
    const Project* project = store.find(id);
    if (!project) return std::unexpected(not_found(id));
    std::error_code ec;
    if (!fs::exists(project->path, ec)) {
        return std::unexpected(ProjectError{
            ProjectError::NotFound, fmt::format("Project directory not found: {}", project->path)});
    }

    // The archive goes to a temporary file beside its target and replaces it only when git
    // succeeded, so a failed export never destroys an existing file. A relative path is taken
    // from the project directory, where git runs.
    fs::path target = fs::path(save_path);
    if (target.is_relative()) target = fs::path(project->path) / target;
    // git creates the file itself, so it gets the mode an export made in place would get. The
    // name does not grow with the target's: any name the file system takes for the target
    // (up to 255 bytes) must still leave room for the temporary one.
    fs::path tmp = target.parent_path() / (".export-" + new_uuid_v4() + ".tmp");

    SpawnOptions opts;
    opts.argv = {"git", "archive", "--format=zip", "--output", tmp.string(), "HEAD"};
    opts.cwd = project->path;
    opts.env = git_env(project->path);
    auto out = run_capture(std::move(opts));
    if (!out || !out->status.success()) {
        ::unlink(tmp.c_str());
        if (!out) {
            return std::unexpected(
                ProjectError{ProjectError::ProcessError,
                             fmt::format("Failed to run git archive: {}", out.error())});
        }
        return std::unexpected(
            ProjectError{ProjectError::ProcessError,
                         fmt::format("git archive failed: {}", utf8_lossy(out->err))});
    }
    if (::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(
            io_error(fmt::format("Failed to write export file: {}", os_error(err))));
    }
    log::info(kProjectsLog, "Exported project '{}' to {}", log::escape_control(project->name),
              log::escape_control(save_path));
    return {};
}

std::expected<std::vector<std::string>, ProjectError> cleanup_orphan_projects(const Context& ctx) {
    // One clean-up at a time: two that overlap would remove the same trees under each other.
    static std::mutex running;
    std::lock_guard serial(running);
    auto root = TRY(projects_dir(ctx));
    std::error_code ec;
    if (!fs::exists(root, ec)) return std::vector<std::string>{};

    auto file_path = TRY(projects_file_path(ctx));
    struct stat st {};
    if (::stat(file_path.c_str(), &st) != 0) {
        // A lost store must not make every project an orphan.
        bool any_dir = false;
        for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
             it.increment(ec)) {
            std::error_code dir_ec;
            if (fs::is_directory(it->path(), dir_ec)) any_dir = true;
        }
        if (any_dir) {
            log::warn(kProjectsLog,
                      "Skipping orphan clean-up: {} is missing while {} holds project directories",
                      file_path.string(), root.string());
        }
        return std::vector<std::string>{};
    }

    auto store = TRY(load_projects(ctx));
    std::set<std::string, std::less<>> slugs;
    for (const auto& p : store.projects) slugs.insert(p.slug);

    fs::directory_iterator it(root, ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("Failed to read projects directory: {}", ec_text(ec))));
    std::vector<std::string> removed;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::string name = utf8_lossy(it->path().filename().string());
        std::error_code dir_ec;
        if (!fs::is_directory(it->path(), dir_ec) || slugs.contains(name)) continue;
        if (reservations().lock()->contains(name)) continue;
        // A creation that finished since the first load saved its record before giving up
        // its reservation, so a load made after the check above sees it.
        auto fresh = TRY(load_projects(ctx));
        if (std::ranges::any_of(fresh.projects, [&](const Project& p) { return p.slug == name; }))
            continue;
        fs::remove_all(it->path(), dir_ec);
        // Gone already (or parts of it while it was removed) is as good as removed.
        if (dir_ec == std::errc::no_such_file_or_directory) dir_ec.clear();
        if (dir_ec) {
            return std::unexpected(io_error(
                fmt::format("Failed to remove orphan directory '{}': {}", name, ec_text(dir_ec))));
        }
        log::info(kProjectsLog, "Removed orphan project directory: {}", log::escape_control(name));
        removed.push_back(name);
    }
    if (ec)
        return std::unexpected(
            io_error(fmt::format("Failed to read directory entry: {}", ec_text(ec))));
    return removed;
}

}  // namespace

Env project_detail::git_env(const fs::path& dir) {
    Env env = Env::inherit();
    for (const char* key : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                            "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_PREFIX"}) {
        env.unset(key);
    }
    env.set("GIT_CEILING_DIRECTORIES", fs::absolute(dir).lexically_normal().parent_path().string());
    return env;
}

void register_projects_commands(Dispatcher& d) {
    d.bind("list_projects",
           [](const Context& ctx, const Args&) { return to_reply(list_projects_json(ctx)); });
    d.bind("delete_project", [](const Context& ctx, const Args& args) {
        return to_reply(delete_project(ctx, args.text("id")));
    });
    d.bind("cleanup_orphan_projects",
           [](const Context& ctx, const Args&) { return to_reply(cleanup_orphan_projects(ctx)); });
    d.bind("export_project", [](const Context& ctx, const Args& args) {
        return to_reply(export_project(ctx, args.text("id"), args.text("savePath")));
    });
    register_project_create_commands(d);
    register_go_server_commands(d);
}

}  // namespace zorvik
