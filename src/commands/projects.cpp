#include "commands/projects.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "commands/cleanup.hpp"
#include "commands/registry.hpp"
#include "commands/terminal.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/platform/kill.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"
#include "utils/tool_paths.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

constexpr const char* kTarget = "zorvik_lib::commands::projects";
constexpr std::size_t kMaxNameChars = 50;

// The agent instruction files a template sync copies, in this order.
constexpr const char* kAgentFiles[] = {".zorvik/CLAUDE.md", ".zorvik/GEMINI.md",
                                       ".zorvik/AGENTS.md", ".zorvik/CODEX.md"};

ProjectError io_error(std::string message) { return {ProjectError::IoError, std::move(message)}; }
ProjectError not_found(std::string id) {
    return {ProjectError::NotFound, fmt::format("Project {} not found", id)};
}

std::string ec_text(const std::error_code& ec) { return os_error(ec.value()); }

// ---- Names and slugs ---------------------------------------------------------------------

// Decodes one code point of valid UTF-8 at `i` (JSON strings are valid UTF-8; a stray byte
// counts as one character).
char32_t decode_at(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
    if (i + static_cast<std::size_t>(len) > s.size()) len = 1;
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += static_cast<std::size_t>(len);
    return cp;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

struct CodePoint {
    char32_t cp;
    std::size_t begin, end;
};

std::vector<CodePoint> code_points(std::string_view s) {
    std::vector<CodePoint> out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t begin = i;
        char32_t cp = decode_at(s, i);
        out.push_back({cp, begin, i});
    }
    return out;
}

std::string trim_unicode(std::string_view s) {
    auto cps = code_points(s);
    std::size_t first = 0, last = cps.size();
    while (first < last && is_white_space(cps[first].cp)) ++first;
    while (last > first && is_white_space(cps[last - 1].cp)) --last;
    if (first == last) return {};
    return std::string(s.substr(cps[first].begin, cps[last - 1].end - cps[first].begin));
}

std::string slugify(std::string_view name) {
    std::string slug;
    bool pending_dash = false;
    for (const auto& c : code_points(name)) {
        char ch = 0;
        if (c.cp >= 'A' && c.cp <= 'Z') ch = static_cast<char>(c.cp - 'A' + 'a');
        if ((c.cp >= 'a' && c.cp <= 'z') || (c.cp >= '0' && c.cp <= '9'))
            ch = static_cast<char>(c.cp);
        if (ch == 0) {
            pending_dash = true;
            continue;
        }
        if (pending_dash && !slug.empty()) slug += '-';
        pending_dash = false;
        slug += ch;
    }
    return slug;
}

std::string created_at_now(const Context& ctx) {
    auto since = ctx.clock.now().time_since_epoch();
    auto secs = std::chrono::floor<std::chrono::seconds>(since);
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
    return format_created_at(secs.count(), static_cast<std::uint32_t>(nanos));
}

// ---- Files -------------------------------------------------------------------------------

bool has_db_extension(const std::string& name) {
    auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    return name.compare(dot + 1, std::string::npos, "db") == 0;
}

std::expected<void, ProjectError> copy_file_with_mode(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (!ec) {
        auto perms = fs::status(from, ec).permissions();
        if (!ec) fs::permissions(to, perms, ec);
    }
    if (ec)
        return std::unexpected(io_error(
            fmt::format("Failed to copy {} -> {}: {}", from.string(), to.string(), ec_text(ec))));
    return {};
}

// Copies a tree, skipping files whose extension is exactly "db" (local databases of a dev run).
std::expected<void, ProjectError> copy_dir_recursive(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("Failed to create dir {}: {}", to.string(), ec_text(ec))));
    fs::directory_iterator it(from, ec);
    if (ec)
        return std::unexpected(
            io_error(fmt::format("Failed to read dir {}: {}", from.string(), ec_text(ec))));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        fs::path src = it->path();
        fs::path dst = to / src.filename();
        std::error_code kind_ec;
        if (fs::is_directory(src, kind_ec)) {
            if (auto r = copy_dir_recursive(src, dst); !r) return r;
            continue;
        }
        if (has_db_extension(src.filename().string())) continue;
        if (auto r = copy_file_with_mode(src, dst); !r) return r;
    }
    if (ec) return std::unexpected(io_error(fmt::format("Failed to read entry: {}", ec_text(ec))));
    return {};
}

std::expected<void, ProjectError> copy_template_into(const fs::path& project_dir,
                                                     const Context& ctx) {
    auto tmpl = TRY(locate_go_template(ctx));
    log::info(kTarget, "Copying template from: {}", tmpl.string());
    return copy_dir_recursive(tmpl, project_dir);
}

// ---- Git ---------------------------------------------------------------------------------

// The inherited environment, kept from pointing git at another repository and from climbing
// above the project directory into an enclosing one.
Env git_env(const fs::path& dir) {
    Env env = Env::inherit();
    for (const char* key : {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE", "GIT_OBJECT_DIRECTORY",
                            "GIT_COMMON_DIR", "GIT_NAMESPACE", "GIT_PREFIX"}) {
        env.unset(key);
    }
    env.set("GIT_CEILING_DIRECTORIES", fs::absolute(dir).lexically_normal().parent_path().string());
    return env;
}

bool run_git(const fs::path& dir, std::vector<std::string> args) {
    SpawnOptions opts;
    opts.argv.push_back("git");
    for (auto& a : args) opts.argv.push_back(std::move(a));
    opts.cwd = dir;
    opts.env = git_env(dir);
    auto out = run_capture(std::move(opts));
    return out && out->status.success();
}

void init_git_repo(const Context& ctx, const fs::path& dir, const std::string& name) {
    if (!run_git(dir, {"init"})) {
        log::warn(kTarget, "git init failed for project '{}'", log::escape_control(name));
        return;
    }
    run_git(dir, {"config", "user.email", ctx.settings.get("GIT_COMMIT_EMAIL")});
    run_git(dir, {"config", "user.name", "Coder"});
    run_git(dir, {"add", "-A"});
    // The user's global hooks and signing must not be able to break creation.
    if (run_git(dir, {"-c", "core.hooksPath=/dev/null", "-c", "commit.gpgsign=false", "commit",
                      "-m", "Initial zorvik template"})) {
        log::info(kTarget, "Initialized git repo for project '{}'", log::escape_control(name));
    } else {
        log::warn(kTarget, "git initial commit failed for project '{}'", log::escape_control(name));
    }
}

// ---- Processes ---------------------------------------------------------------------------

// A recorded pid may be stale (the app ended without its clean-up and the number was reused):
// only a process whose working directory lies in the project directory is the project's.
bool belongs_to_project(std::uint32_t pid, const std::string& project_path) {
    if (!may_signal(pid)) return false;
    std::string cwd = process_cwd(static_cast<pid_t>(pid));
    if (cwd.empty()) return false;
    constexpr std::string_view deleted = " (deleted)";
    if (cwd.size() > deleted.size() && cwd.ends_with(deleted))
        cwd.resize(cwd.size() - deleted.size());
    std::error_code ec;
    fs::path root = fs::weakly_canonical(project_path, ec);
    if (ec) root = fs::path(project_path).lexically_normal();
    std::string r = root.string();
    while (r.size() > 1 && r.back() == '/') r.pop_back();
    return cwd == r || cwd.starts_with(r + "/");
}

void kill_project_server(std::uint32_t pid, const std::string& project_path) {
    if (belongs_to_project(pid, project_path)) kill_process_tree(pid);
}

// Serialises start and stop of one project, so overlapping starts leave one server.
std::mutex& server_lock(const std::string& id) {
    static std::mutex mu;
    static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
    std::lock_guard guard(mu);
    auto& slot = locks[id];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// Slugs whose directory is reserved by a creation still in progress; orphan clean-up must not
// take such a directory for an orphan.
struct Reservations {
    std::mutex mu;
    std::multiset<std::string, std::less<>> slugs;  // two creations of one name may overlap
};
Reservations& reservations() {
    static Reservations r;
    return r;
}

class Reservation {
  public:
    explicit Reservation(std::string slug) : slug_(std::move(slug)) {
        std::lock_guard g(reservations().mu);
        reservations().slugs.insert(slug_);
    }
    ~Reservation() {
        std::lock_guard g(reservations().mu);
        auto& slugs = reservations().slugs;
        if (auto it = slugs.find(slug_); it != slugs.end()) slugs.erase(it);
    }
    Reservation(const Reservation&) = delete;
    Reservation& operator=(const Reservation&) = delete;

  private:
    std::string slug_;
};

// ---- Commands ----------------------------------------------------------------------------

std::expected<std::vector<Project>, ProjectError> list_projects(const Context& ctx) {
    auto file = TRY(load_projects(ctx));
    return std::move(file.projects);
}

std::expected<Project, ProjectError> create_project(const Context& ctx, std::string_view raw_name,
                                                    AgentTemplate tmpl) {
    std::string name = trim_unicode(raw_name);
    if (name.empty())
        return std::unexpected(
            ProjectError{ProjectError::ValidationError, "Project name cannot be empty"});
    if (code_points(name).size() > kMaxNameChars) {
        return std::unexpected(ProjectError{ProjectError::ValidationError,
                                            "Project name too long (max 50 characters)"});
    }
    std::string slug = slugify(name);
    if (slug.empty()) {
        return std::unexpected(
            ProjectError{ProjectError::ValidationError,
                         "Project name must contain at least one alphanumeric character"});
    }
    auto already = [&] {
        return ProjectError{ProjectError::AlreadyExists,
                            fmt::format("Project '{}' already exists", slug)};
    };

    auto store = TRY(load_projects(ctx));
    for (const auto& p : store.projects) {
        if (p.slug == slug) return std::unexpected(already());
    }

    auto dir_root = TRY(projects_dir(ctx));
    fs::path dir = dir_root / slug;
    if (auto made = create_private_dirs(dir_root); !made)
        return std::unexpected(
            io_error(fmt::format("Failed to create dir {}: {}", dir_root.string(), made.error())));
    // A plain mkdir is the reservation: of two creations of one name only one gets it.
    Reservation reservation(slug);
    if (::mkdir(dir.c_str(), 0777) != 0) {
        int err = errno;
        if (err == EEXIST) {
            return std::unexpected(
                ProjectError{ProjectError::AlreadyExists,
                             fmt::format("Directory {} already exists", dir.string())});
        }
        return std::unexpected(
            io_error(fmt::format("Failed to create dir {}: {}", dir.string(), os_error(err))));
    }

    TRY(copy_template_into(dir, ctx));

    auto tools = TRY(tools_dir(ctx.paths));
    fs::path go = go_binary_path(tools);
    std::error_code ec;
    if (fs::exists(go, ec)) {
        SpawnOptions opts;
        opts.argv = {go.string(), "mod", "tidy"};
        opts.cwd = dir;
        opts.env = go_env(tools);
        auto out = run_capture(std::move(opts));
        if (out && !out->status.success())
            log::warn(kTarget, "go mod tidy failed: {}", utf8_lossy(out->err));
    }

    init_git_repo(ctx, dir, name);

    Project project;
    project.id = new_uuid_v4();
    project.name = name;
    project.slug = slug;
    project.path = utf8_lossy(dir.string());
    project.template_ = tmpl;
    project.template_version = kCurrentTemplateVersion;
    project.created_at = created_at_now(ctx);

    auto saved =
        ProjectStore::update(ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            for (const auto& p : f.projects) {
                if (p.slug == slug) return std::unexpected(already());
            }
            project.port = f.next_port;
            f.next_port = static_cast<std::uint16_t>(f.next_port + 1);
            f.projects.push_back(project);
            return true;
        });
    if (!saved) return std::unexpected(saved.error());
    log::info(kTarget, "Created project '{}' at port {}", log::escape_control(project.name),
              project.port);
    return project;
}

// Brings the agent instruction files of an older project up to the template's.
std::expected<void, ProjectError> sync_template(const Context& ctx, const Project& project,
                                                std::uint32_t old_version) {
    auto tmpl = TRY(locate_go_template(ctx));
    std::vector<std::string> synced;
    for (const char* rel : kAgentFiles) {
        fs::path src = tmpl / rel;
        std::error_code ec;
        if (!fs::exists(src, ec)) continue;
        fs::path dst = fs::path(project.path) / rel;
        fs::create_directories(dst.parent_path(), ec);
        if (ec)
            return std::unexpected(
                io_error(fmt::format("Failed to create dir for {}: {}", rel, ec_text(ec))));
        // A link in the project's place is replaced, never written through to what it names.
        if (fs::is_symlink(fs::symlink_status(dst, ec))) fs::remove(dst, ec);
        fs::copy_file(src, dst, fs::copy_options::overwrite_existing, ec);
        if (ec)
            return std::unexpected(
                io_error(fmt::format("Failed to sync {}: {}", rel, ec_text(ec))));
        synced.push_back(rel);
    }
    if (synced.empty()) {
        log::warn(kTarget, "Template sync v{} -> v{}: no files found to sync", old_version,
                  kCurrentTemplateVersion);
    } else {
        std::string list = "[";
        for (std::size_t i = 0; i < synced.size(); ++i)
            list += fmt::format("{}\"{}\"", i ? ", " : "", synced[i]);
        list += "]";
        log::info(kTarget, "Template sync v{} -> v{} for '{}': synced {}", old_version,
                  kCurrentTemplateVersion, log::escape_control(project.name), list);
    }
    return {};
}

// The server writes to server.log through a shell that execs it (the spawning helper gives a
// child pipes or /dev/null only). With .air.toml the live-reload tool runs; when it cannot be
// fetched or started (offline, a Go too old for it), the plain `go run .` start follows.
std::vector<std::string> server_argv(const fs::path& log_path, const fs::path& go, bool live_reload,
                                     const std::string& live_reload_module) {
    if (!live_reload) {
        return {"/bin/sh", "-c", "exec \"$@\" >>\"$0\" 2>&1", log_path.string(), go.string(),
                "run",     "."};
    }
    return {"/bin/sh",
            "-c",
            "\"$1\" run \"$2\" >>\"$0\" 2>&1\n"
            "echo \"live reload unavailable; starting without it\" >>\"$0\"\n"
            "exec \"$1\" run . >>\"$0\" 2>&1",
            log_path.string(),
            go.string(),
            live_reload_module + "@latest"};
}

std::expected<StartServerResult, ProjectError> start_go_server(const Context& ctx,
                                                               const std::string& id) {
    std::lock_guard serial(server_lock(id));
    auto store = TRY(load_projects(ctx));
    auto tools = TRY(tools_dir(ctx.paths));
    const Project* found = store.find(id);
    if (!found) return std::unexpected(not_found(id));
    Project project = *found;

    StartServerResult result;
    std::uint32_t old_version = project.template_version.value_or(0);
    if (old_version < kCurrentTemplateVersion) {
        if (auto r = sync_template(ctx, project, old_version); !r)
            return std::unexpected(r.error());
        result.template_updated_to = kCurrentTemplateVersion;
    }

    if (project.go_server_pid) kill_project_server(*project.go_server_pid, project.path);
    kill_process_on_port(project.port);

    std::error_code ec;
    bool live_reload = fs::exists(fs::path(project.path) / ".air.toml", ec);
    fs::path go = go_binary_path(tools);
    if (!fs::exists(go, ec)) {
        return std::unexpected(ProjectError{
            ProjectError::ProcessError, fmt::format("Go binary not found at {}. Please wait for "
                                                    "setup to complete before starting a project.",
                                                    go.string())});
    }

    fs::path log_path = fs::path(project.path) / "server.log";
    {
        Fd log_fd(::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!log_fd)
            return std::unexpected(
                io_error(fmt::format("Failed to create server log: {}", os_error(errno))));
    }
    log::info(kTarget, "Server logs at {}", log_path.string());

    SpawnOptions opts;
    opts.argv = server_argv(log_path, go, live_reload, ctx.settings.get("LIVE_RELOAD_MODULE"));
    opts.cwd = project.path;
    opts.env = go_env(tools).set("PORT", std::to_string(project.port));
    opts.new_process_group = true;
    opts.in = Stdio::Null;
    opts.out = Stdio::Null;
    opts.err = Stdio::Null;
    auto child = spawn(opts);
    if (!child) {
        log::error(kTarget, "start_go_server: spawn failed: {} (cmd={}, cwd={})", child.error(),
                   go.string(), project.path);
        return std::unexpected(
            ProjectError{ProjectError::ProcessError,
                         fmt::format("Failed to start Go server: {}", child.error())});
    }
    // The server outlives this command; a thread of its own reaps it when it ends (without a
    // thread it stays a zombie until the app exits, which is still better than killing it).
    pid_t raw_pid = child->detach();
    auto pid = static_cast<std::uint32_t>(raw_pid);
    try {
        std::thread([raw_pid] {
            int status = 0;
            while (::waitpid(raw_pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
    }
    result.pid = pid;

    auto saved =
        ProjectStore::update(ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            Project* p = f.find(id);
            if (!p) return std::unexpected(not_found(id));
            p->go_server_pid = pid;
            if (result.template_updated_to) p->template_version = kCurrentTemplateVersion;
            return true;
        });
    if (!saved) {
        // The project was removed while its server started: nothing would ever stop it.
        if (saved.error().kind == ProjectError::NotFound) kill_process_tree(pid);
        return std::unexpected(saved.error());
    }
    log::info(kTarget, "Started Go server for '{}' on port {} (pid {})", project.path, project.port,
              pid);
    return result;
}

std::expected<void, ProjectError> stop_go_server(const Context& ctx, const std::string& id) {
    std::lock_guard serial(server_lock(id));
    std::optional<std::uint32_t> pid;
    std::string path;
    auto saved =
        ProjectStore::update(ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            Project* p = f.find(id);
            if (!p) return std::unexpected(not_found(id));
            pid = std::exchange(p->go_server_pid, std::nullopt);
            path = p->path;
            return pid.has_value();
        });
    // The server is stopped even when the save fails (the pid is known once `fn` ran).
    if (pid) kill_project_server(*pid, path);
    if (!saved) return std::unexpected(saved.error());
    if (pid) log::info(kTarget, "Stopped Go server (pid {})", *pid);
    return {};
}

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
    log::info(kTarget, "Deleted project '{}'", log::escape_control(project.name));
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
    log::info(kTarget, "Exported project '{}' to {}", log::escape_control(project->name),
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
            log::warn(kTarget,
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
        {
            std::lock_guard g(reservations().mu);
            if (reservations().slugs.contains(name)) continue;
        }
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
        log::info(kTarget, "Removed orphan project directory: {}", log::escape_control(name));
        removed.push_back(name);
    }
    if (ec)
        return std::unexpected(
            io_error(fmt::format("Failed to read directory entry: {}", ec_text(ec))));
    return removed;
}

}  // namespace

// ---- Store -------------------------------------------------------------------------------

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

std::expected<ProjectsFile, ProjectError> load_projects(const Context& ctx) {
    auto path = TRY(projects_file_path(ctx));
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return ProjectsFile{};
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
    std::string text = serialize_projects_file(file);
    // The store names directories the app runs code in and ports whose holders it kills, so
    // nobody but its owner may write it, whatever the umask allows.
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && (st.st_mode & 022) != 0) {
        log::warn(kTarget, "{} was writable by group or others (mode {:o}); those bits are dropped",
                  path.string(), st.st_mode & 07777);
    }
    // A unique temporary sibling: a save outside ProjectStore::update never shares one.
    auto written = write_file_atomic_unique(path, text, 0644);
    if (!written) {
        if (!written.error().cleanup_failure.empty()) {
            log::warn(kTarget, "Failed to remove temp file after rename failure: {}",
                      written.error().cleanup_failure);
        }
        return std::unexpected(
            io_error(fmt::format("Failed to write projects file: {}", written.error().reason)));
    }
    return {};
}

std::expected<void, ProjectError> ProjectStore::update(const Context& ctx, const Change& fn) {
    auto path = TRY(projects_file_path(ctx));
    std::lock_guard guard(file_lock(path));
    auto file = TRY(load_projects(ctx));
    auto changed = TRY(fn(file));
    if (!changed) return {};
    return save_projects(ctx, file);
}

// ---- Exit clean-up -----------------------------------------------------------------------

void cleanup_children_on_exit(const Context& ctx) {
    log::info(kTarget, "Cleaning up child processes before exit");
    struct Server {
        std::uint32_t pid;
        std::string name, path;
    };
    std::vector<Server> servers;
    std::vector<std::uint16_t> ports;
    // Clear the pids under the store lock; the kills happen after it is released.
    (void)ProjectStore::update(ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
        for (auto& p : f.projects) {
            if (auto pid = std::exchange(p.go_server_pid, std::nullopt))
                servers.push_back({*pid, p.name, p.path});
            ports.push_back(p.port);
        }
        return true;
    });
    for (const auto& s : servers) {
        log::info(kTarget, "Killing Go server pid {} for '{}'", s.pid, log::escape_control(s.name));
        kill_project_server(s.pid, s.path);
    }
    for (auto port : ports) kill_process_on_port(port);
    close_all_pty_sessions();
}

// ---- Bindings ----------------------------------------------------------------------------

void register_projects_commands(Dispatcher& d) {
    d.bind("list_projects",
           [](const Context& ctx, const Args&) { return to_reply(list_projects(ctx)); });
    d.bind("create_project", [](const Context& ctx, const Args& args) {
        auto tmpl = parse_agent_template(args.text("template")).value_or(AgentTemplate::Claude);
        return to_reply(create_project(ctx, args.text("name"), tmpl));
    });
    d.bind("delete_project", [](const Context& ctx, const Args& args) {
        return to_reply(delete_project(ctx, args.text("id")));
    });
    d.bind("start_go_server", [](const Context& ctx, const Args& args) {
        return to_reply(start_go_server(ctx, args.text("id")));
    });
    d.bind("stop_go_server", [](const Context& ctx, const Args& args) {
        return to_reply(stop_go_server(ctx, args.text("id")));
    });
    d.bind("cleanup_orphan_projects",
           [](const Context& ctx, const Args&) { return to_reply(cleanup_orphan_projects(ctx)); });
    d.bind("export_project", [](const Context& ctx, const Args& args) {
        return to_reply(export_project(ctx, args.text("id"), args.text("savePath")));
    });
}

}  // namespace zorvik
