#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "commands/cleanup.hpp"
#include "commands/projects.hpp"
#include "commands/projects_internal.hpp"
#include "commands/registry.hpp"
#include "commands/terminal.hpp"
#include "service/tool_paths.hpp"
#include "utils/fs_util.hpp"
#include "utils/guarded.hpp"
#include "utils/in_flight.hpp"
#include "utils/log.hpp"
#include "utils/platform/kill.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

using namespace project_detail;

namespace {

// The agent instruction files a template sync copies, in this order.
constexpr const char* kAgentFiles[] = {".zorvik/CLAUDE.md", ".zorvik/GEMINI.md",
                                       ".zorvik/AGENTS.md", ".zorvik/CODEX.md"};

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
        synced.emplace_back(rel);
    }
    if (synced.empty()) {
        log::warn(kProjectsLog, "Template sync v{} -> v{}: no files found to sync", old_version,
                  kCurrentTemplateVersion);
    } else {
        std::string list = "[";
        for (std::size_t i = 0; i < synced.size(); ++i)
            list += fmt::format("{}\"{}\"", i ? ", " : "", synced[i]);
        list += "]";
        log::info(kProjectsLog, "Template sync v{} -> v{} for '{}': synced {}", old_version,
                  kCurrentTemplateVersion, log::escape_control(project.name), list);
    }
    return {};
}

// The server writes to server.log through a shell that execs it (the spawning helper gives a
// child pipes or /dev/null only). With .air.toml the live-reload tool runs; when it cannot be
// fetched or started (offline, a Go too old for it), the plain `go run .` start follows, and
// the shell says so on its own stdout, a pipe the core reads (in a subshell, so a reader that
// has gone ends only that: the start goes on).
constexpr std::string_view kFallbackMarker = "live-reload-off";
constexpr const char* kLiveReloadScript =
    "\"$1\" run \"$2\" >>\"$0\" 2>&1\n"
    "echo \"live reload unavailable; starting without it\" >>\"$0\"\n"
    "(echo live-reload-off)\n"
    "exec \"$1\" run . >>\"$0\" 2>&1";

std::vector<std::string> server_argv(const fs::path& log_path, const fs::path& go, bool live_reload,
                                     const std::string& live_reload_module) {
    if (!live_reload) {
        return {"/bin/sh", "-c", "exec \"$@\" >>\"$0\" 2>&1", log_path.string(), go.string(),
                "run",     "."};
    }
    return {"/bin/sh",         "-c",        kLiveReloadScript,
            log_path.string(), go.string(), live_reload_module + "@latest"};
}

void emit_live_reload_off(EventSink& events, const std::string& project_id, std::uint32_t pid,
                          LiveReloadOff reason) {
    events.emit(
        "live-reload-off",
        json{{"project_id", project_id}, {"pid", pid}, {"reason", std::string(to_string(reason))}});
}

// The watchers of servers still running (reading a start script's output, then reaping the
// server and removing its go work directory). The exit clean-up waits for them once the servers
// are killed, so none reports to a sink that is going away and no work directory is left.
InFlight& script_readers() {
    static InFlight readers;
    return readers;
}

// The go tool's work directory for one server. `go run` leaves its build there when it is
// killed rather than ended, as a server always is, so the directory goes once the server is
// reaped. Empty when none could be made: the go tool then uses the system's.
fs::path make_go_work_dir(const AppPaths& paths) {
    std::string pattern = (paths.temp_dir() / "zorvik-go-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        log::warn(kProjectsLog, "No work directory for the go tool in {}: {}",
                  paths.temp_dir().string(), os_error(errno));
        return {};
    }
    return pattern;
}

void remove_go_work_dir(const fs::path& dir) {
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec) log::warn(kProjectsLog, "Could not remove {}: {}", dir.string(), ec_text(ec));
}

// Reads the start script's stdout until its shell has gone (exec'd the plain start, or ended),
// reports a fallback to the page, then reaps the server and removes its go work directory.
void watch_server(EventSink& events, const std::string& project_id, pid_t pid, Fd script_out,
                  fs::path go_work) {
    reap_in_background(
        pid,
        [&events, project_id, pid, out = std::move(script_out)]() mutable {
            bool reported = false;
            LineSplitter lines([&](const std::string& line) {
                if (reported || line != kFallbackMarker) return;
                reported = true;
                emit_live_reload_off(events, project_id, static_cast<std::uint32_t>(pid),
                                     LiveReloadOff::ToolUnavailable);
            });
            read_two(out.get(), -1, [&](std::string_view bytes) { lines.feed(bytes); }, {});
        },
        // The slot lasts the watch's whole life: the exit clean-up's wait covers the removal.
        [go_work = std::move(go_work), slot = InFlight::Slot(script_readers())]() mutable {
            remove_go_work_dir(go_work);
            slot.release();
        });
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
    log::info(kProjectsLog, "Server logs at {}", log_path.string());

    SpawnOptions opts;
    opts.argv = server_argv(log_path, go, live_reload, ctx.settings.get("LIVE_RELOAD_MODULE"));
    opts.cwd = project.path;
    fs::path go_work = make_go_work_dir(ctx.paths);
    opts.env = go_env(tools).set("PORT", std::to_string(project.port));
    if (!go_work.empty()) opts.env->set("GOTMPDIR", go_work.string());
    opts.new_process_group = true;
    opts.in = Stdio::Null;
    opts.out = live_reload ? Stdio::Pipe : Stdio::Null;
    opts.err = Stdio::Null;
    auto child = spawn(opts);
    if (!child) {
        log::error(kProjectsLog, "start_go_server: spawn failed: {} (cmd={}, cwd={})",
                   child.error(), go.string(), project.path);
        remove_go_work_dir(go_work);
        return std::unexpected(
            ProjectError{ProjectError::ProcessError,
                         fmt::format("Failed to start Go server: {}", child.error())});
    }
    // The server outlives this command.
    Fd script_out = std::move(child->stdout_fd());
    pid_t raw_pid = child->detach();
    watch_server(ctx.events, id, raw_pid, std::move(script_out), std::move(go_work));
    auto pid = static_cast<std::uint32_t>(raw_pid);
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
    log::info(kProjectsLog, "Started Go server for '{}' on port {} (pid {})", project.path,
              project.port, pid);
    if (!live_reload) emit_live_reload_off(ctx.events, id, pid, LiveReloadOff::NoConfig);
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
    if (pid) log::info(kProjectsLog, "Stopped Go server (pid {})", *pid);
    return {};
}

}  // namespace

void project_detail::kill_project_server(std::uint32_t pid, const std::string& project_path) {
    if (belongs_to_project(pid, project_path)) kill_process_tree(pid);
}

std::mutex& project_detail::server_lock(const std::string& id) {
    static KeyedTable<std::unique_ptr<std::mutex>> table;
    auto locks = table.lock();
    auto& slot = (*locks)[id];
    if (!slot) slot = std::make_unique<std::mutex>();
    return *slot;
}

// ---- Exit clean-up -----------------------------------------------------------------------

void cleanup_children_on_exit(const Context& ctx) {
    log::info(kProjectsLog, "Cleaning up child processes before exit");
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
        return !servers.empty();  // saved only when a pid was cleared
    });
    for (const auto& s : servers) {
        log::info(kProjectsLog, "Killing Go server pid {} for '{}'", s.pid,
                  log::escape_control(s.name));
        kill_project_server(s.pid, s.path);
    }
    kill_processes_on_ports(ports);
    close_all_pty_sessions();
    // A watcher of a server that was not recorded (none should be) is not waited for long.
    if (!script_readers().wait_idle(std::chrono::seconds(2)))
        log::warn(kProjectsLog, "{} dev server watchers were still running at exit",
                  script_readers().count());
}

void project_detail::register_go_server_commands(Dispatcher& d) {
    d.bind("start_go_server", [](const Context& ctx, const Args& args) {
        return to_reply(start_go_server(ctx, args.text("id")));
    });
    d.bind("stop_go_server", [](const Context& ctx, const Args& args) {
        return to_reply(stop_go_server(ctx, args.text("id")));
    });
}

}  // namespace zorvik
