// Deploy jobs: the registry of running jobs, cancel and quit clean-up, the start of a job's
// shell, and the monitor that streams its output and reports its outcome.
#include "commands/deploy_jobs.hpp"

#include <fmt/format.h>
#include <signal.h>

#include <cerrno>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <set>

#include "commands/cleanup.hpp"
#include "commands/deploy.hpp"
#include "commands/projects.hpp"
#include "commands/registry.hpp"
#include "service/service_client.hpp"
#include "utils/fs_util.hpp"
#include "utils/guarded.hpp"
#include "utils/in_flight.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/platform/kill.hpp"
#include "utils/task_pool.hpp"
#include "utils/text.hpp"

namespace zorvik::deploy {

namespace {

// Only the most recent 20 stderr lines are kept for a failure message.
constexpr std::size_t kStderrTailLines = 20;

// DEPLOY_JOBS and the projects reserved by commands that are still preparing.
struct JobRegistry {
    // Keyed by job id. std::less<> makes the comparator transparent, so lookups can take a
    // string_view without building a std::string.
    std::map<std::string, DeployJob, std::less<>> jobs;
    // Project ids held by a ProjectReservation between acquire and start_job, before their job
    // appears in jobs.
    std::set<std::string, std::less<>> reserved;
};

// Every access to the registry goes through its lock.
Guarded<JobRegistry>::Locked lock_deploy_jobs() {
    // A function-local static: it is built on the first call, and that one instance is shared by
    // every caller.
    static Guarded<JobRegistry> registry;
    return registry.lock();
}

// Running monitors, so tests can wait for a job's last effects.
InFlight& monitors() {
    static InFlight m;
    return m;
}

// The shell leads its own process group, so killing the group also stops the ko and flyctl
// runs it started: a cancelled job must not go on pushing and deploying.
std::expected<void, std::string> kill_shell_group(pid_t pid) {
    // Passing -pid signals the whole group led by pid. This reaches ko and flyctl only because
    // start_job spawns the shell with new_process_group.
    if (!may_signal(static_cast<std::uint64_t>(pid)))
        return std::unexpected(std::string("refusing to signal pid"));
    if (::kill(-pid, SIGKILL) != 0) return std::unexpected(os_error(errno));
    return {};
}

std::expected<void, std::string> kill_shell(pid_t pid) {
    if (!may_signal(static_cast<std::uint64_t>(pid)))
        return std::unexpected(std::string("refusing to signal pid"));
    // Signals the shell's pid alone, unlike kill_shell_group.
    if (::kill(pid, SIGKILL) != 0) return std::unexpected(os_error(errno));
    return {};
}

void emit_deploy_log(const Context& ctx, std::string_view job_id, std::string_view line) {
    try {
        ctx.events.emit("deploy-log", deploy_log_payload(job_id, line));
    } catch (const std::exception&) {
        // A lost log line does not stop the job.
    }
}

// Unlike emit_deploy_log, a failure is returned as text so the caller can log it.
std::expected<void, std::string> emit_deploy_status(const Context& ctx, const json& payload) {
    try {
        ctx.events.emit("deploy-status", payload);
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
    return {};
}

void record_deployed_slug(const Context& ctx, const std::string& project_id,
                          const std::string& slug, DeployKind kind) {
    // The deploy itself succeeded whatever happens here; a failure is only logged.
    auto saved =
        ProjectStore::update(ctx, [&](ProjectsFile& file) -> std::expected<bool, ProjectError> {
            // If the project was removed in the meantime nothing changes, but the update still
            // reports success.
            if (auto* p = file.find(project_id)) {
                p->deployed_slug = slug;
                p->set_deployed_kind(kind);
            }
            return true;
        });
    if (!saved) {
        log::warn(kLogTarget, "Failed to record the deploy of project {} as '{}': {}",
                  log::escape_control(project_id), log::escape_control(slug),
                  log::escape_control(saved.error().display()));
    }
}

}  // namespace

// Replaces every occurrence of each non-empty secret with "<redacted>". The next search starts
// after the inserted mark, so a secret that occurs inside the mark is not replaced again. For
// example, secret "abc" turns "abcxabc" into "<redacted>x<redacted>". Empty secrets are skipped
// because an empty string would match at every position.
std::string redact(std::string line, const std::vector<std::string>& secrets) {
    constexpr std::string_view mark = "<redacted>";
    for (const auto& secret : secrets) {
        if (secret.empty()) continue;
        for (auto pos = line.find(secret); pos != std::string::npos;
             pos = line.find(secret, pos + mark.size())) {
            line.replace(pos, secret.size(), mark);
        }
    }
    return line;
}

std::expected<void, DeployError> unlink_project(const Context& ctx, std::string_view project_id) {
    // Set only when the callback runs. If update fails with this still false, the load failed;
    // otherwise the save did. The error message uses this to say which.
    bool loaded = false;
    auto updated =
        ProjectStore::update(ctx, [&](ProjectsFile& file) -> std::expected<bool, ProjectError> {
            loaded = true;
            if (Project* p = file.find(project_id)) {
                // Clears both the slug and the kind, so the project no longer counts as deployed
                // in either way.
                p->deployed_slug.reset();
                p->set_deployed_kind(std::nullopt);
            }
            return true;
        });
    if (!updated) {
        return std::unexpected(server_error(fmt::format(
            "Failed to {} projects: {}", loaded ? "save" : "load", updated.error().diagnostic())));
    }
    return {};
}

std::expected<void, DeployError> check_link_kind(const Context& ctx, std::string_view project_id,
                                                 DeployKind kind) {
    auto describe = [](DeployKind k) {
        // Used to name both the stored kind and the requested kind in the refusal message.
        return k == DeployKind::Managed ? "as a managed site" : "to your own Fly.io account";
    };
    auto file = load_projects(ctx);
    if (!file) {
        return std::unexpected(server_error(fmt::format(
            "Failed to load projects: {}; nothing was removed", file.error().diagnostic())));
    }
    const Project* p = file->find(project_id);
    if (!p) return std::unexpected(server_error("Project not found; nothing was removed"));
    // A kind string this code cannot parse is refused, whatever kind was requested.
    if (const std::string* later = p->unknown_deployed_kind()) {
        return std::unexpected(server_error(fmt::format(
            "This project is deployed in a way this version does not know (\"{}\"), not {}; "
            "nothing was removed",
            log::escape_control(*later), describe(kind))));
    }
    // A project with no recorded kind, or with the same kind, passes.
    if (!p->deployed_kind || *p->deployed_kind == kind) return {};
    return std::unexpected(
        server_error(fmt::format("This project is deployed {}, not {}; nothing was removed",
                                 describe(*p->deployed_kind), describe(kind))));
}

namespace {

// Returns nothing on success, or an error message; the request is limited to 30 seconds.
std::optional<std::string> register_machine(const Context& ctx, const std::string& session_token,
                                            const std::string& slug,
                                            const std::string& machine_id) {
    auto request = register_machine_request(ctx.settings, session_token, slug, machine_id);
    if (!request) return fmt::format("Register machine request failed: {}", request.error());
    request->http.time_limit = std::chrono::seconds(30);
    auto response = send_api_request(*request);
    if (!response) return fmt::format("Register machine request failed: {}", response.error());
    if (!response->success())
        return fmt::format("Register machine failed ({}): {}", slug, body_text(*response));
    return std::nullopt;
}

void find_and_register_machine(const JobLaunch& job) {
    // The app name and slug come from the service, the machine id from flyctl's output.
    const std::string app = log::escape_control(job.app_name);
    const std::string slug = log::escape_control(job.slug);
    log::info(kLogTarget, "Deploy: fetching machine ID for app {} using {}", app,
              job.flyctl.string());
    SpawnOptions opts;
    // Asks flyctl for the app's machines as JSON and takes the id of the first one listed.
    opts.argv = {job.flyctl.string(), "machine", "list", "--app", job.app_name, "--json"};
    // The private registry directory doubles as flyctl's home, never a shared directory.
    opts.env = Env::inherit()
                   .set("FLY_API_TOKEN", job.deploy_token)
                   .set("HOME", job.docker_config_dir.string());
    auto run = run_capture(std::move(opts));
    std::optional<std::string> machine_id;
    if (!run) {
        log::error(kLogTarget, "Deploy: failed to run flyctl machine list: {}", run.error());
    } else if (!run->status.success()) {
        log::error(kLogTarget, "Deploy: flyctl machine list failed (exit {}): stdout={}, stderr={}",
                   run->status.exited ? run->status.code : -1,
                   log::escape_control(redact(utf8_lossy(run->out), job.secrets)),
                   log::escape_control(redact(utf8_lossy(run->err), job.secrets)));
    } else if (auto parsed = parse_json_strict(utf8_lossy(run->out)); !parsed) {
        log::error(kLogTarget, "Deploy: failed to parse flyctl machine list JSON: {}, raw={}",
                   parsed.error(), log::escape_control(redact(utf8_lossy(run->out), job.secrets)));
    } else if (parsed->is_array() && !parsed->empty() && (*parsed)[0].is_object() &&
               (*parsed)[0].contains("id")) {
        const json& id = (*parsed)[0]["id"];
        if (id.is_string()) {
            machine_id = id.get<std::string>();
        } else {
            log::warn(kLogTarget, "Deploy: no machines found in flyctl output for {}", app);
        }
    }
    if (!machine_id) {
        log::warn(kLogTarget, "Deploy: could not determine machine ID for {}", slug);
        return;
    }
    log::info(kLogTarget, "Deploy: registering machine {} for {}", log::escape_control(*machine_id),
              slug);
    // Failures are only logged, because the deploy itself has already succeeded.
    if (auto err = register_machine(job.ctx, job.session_token, job.slug, *machine_id)) {
        log::error(kLogTarget, "Deploy: failed to register machine for {}: {}", slug,
                   log::escape_control(redact(*err, job.secrets)));
    }
}

void destroy_created_app(const JobLaunch& job) {
    const std::string app = log::escape_control(job.app_name);
    log::info(kLogTarget, "Deploy BYOF: cleaning up freshly created Fly app '{}' after failure",
              app);
    SpawnOptions opts;
    // Removes the app with --yes, so flyctl does not ask for confirmation.
    opts.argv = {job.flyctl.string(), "apps", "destroy", job.app_name, "--yes"};
    opts.env = std::nullopt;
    auto run = run_capture(std::move(opts));
    if (!run) {
        log::warn(kLogTarget, "Deploy BYOF: failed to run cleanup for '{}': {}", app, run.error());
    } else if (!run->status.success()) {
        log::warn(kLogTarget, "Deploy BYOF: failed to clean up Fly app '{}': {}", app,
                  log::escape_control(redact(utf8_lossy(run->err), job.secrets)));
    } else {
        log::info(kLogTarget, "Deploy BYOF: cleaned up Fly app '{}'", app);
    }
}

void run_monitor(const JobLaunch& job, Fd out, Fd err,
                 const std::shared_ptr<DeployJobShared>& shared) {
    const std::string_view tag = job.byof ? "deploy-byof" : "deploy";
    std::deque<std::string> stderr_tail;

    // Both pipes are read with poll on this thread; each line is forwarded as it completes.
    LineSplitter out_lines([&](std::string line) {
        if (shared->drained) return;
        line = redact(std::move(line), job.secrets);
        log::debug(kLogTarget, "{}: {}", tag, line);
        emit_deploy_log(job.ctx, job.job_id, line);
    });
    LineSplitter err_lines([&](std::string line) {
        if (shared->drained) return;
        line = redact(std::move(line), job.secrets);
        log::warn(kLogTarget, "{} stderr: {}", tag, log::escape_control(line));
        emit_deploy_log(job.ctx, job.job_id, "[stderr] " + line);
        // The tail holds the redacted lines without the "[stderr] " prefix, for the failure
        // message below.
        stderr_tail.push_back(std::move(line));
        if (stderr_tail.size() > kStderrTailLines) stderr_tail.pop_front();
    });
    read_two(
        out.get(), err.get(), [&](std::string_view bytes) { out_lines.feed(bytes); },
        [&](std::string_view bytes) { err_lines.feed(bytes); });
    // Flushed after read_two returns, so a last line without a trailing newline is still
    // forwarded.
    out_lines.flush();
    err_lines.flush();
    // The read ends are closed before the child is waited on.
    out.reset();
    err.reset();

    std::optional<DeployJob> entry;
    {
        auto locked = lock_deploy_jobs();
        // The entry is taken out under the lock. A missing entry means cancel_deploy or
        // cleanup_deploy_jobs removed it first.
        if (auto it = locked->jobs.find(job.job_id); it != locked->jobs.end()) {
            entry.emplace(std::move(it->second));
            locked->jobs.erase(it);
        }
    }

    const std::string_view prefix = job.byof ? "Deploy BYOF" : "Deploy";
    // Missing and drained means quit clean-up handled the job; the credential directory is still
    // removed again and no status is emitted.
    if (!entry && shared->drained) {
        // Drained at quit: the clean-up already removed the directory; nothing more is reported.
        remove_docker_config(job.docker_config_dir, prefix);
        return;
    }

    // Stays Cancelled when the entry was removed by cancel_deploy without a drain.
    DeployStatus status = DeployStatus::Cancelled;
    std::optional<std::string> error;
    if (entry) {
        // Waiting reaps the shell. A run that did not exit normally (for example, killed by a
        // signal) is reported as code -1.
        ExitStatus exit = entry->child.wait();
        if (exit.success()) {
            status = DeployStatus::Success;
        } else {
            int code = exit.exited ? exit.code : -1;
            if (stderr_tail.empty()) {
                error = fmt::format("Deploy process exited with code {}", code);
            } else {
                std::string joined;
                // Joins the kept tail lines with newlines. For example, tail ["a","b"] with code 1
                // gives "Deploy process exited with code 1:\na\nb".
                for (std::size_t i = 0; i < stderr_tail.size(); ++i) {
                    if (i > 0) joined += '\n';
                    joined += stderr_tail[i];
                }
                error = fmt::format("Deploy process exited with code {}:\n{}", code, joined);
            }
            log::error(kLogTarget, "{} failed: {}", prefix, log::escape_control(*error));
            status = DeployStatus::Failed;
        }
    }

    if (status == DeployStatus::Success) {
        record_deployed_slug(job.ctx, shared->project_id, job.slug,
                             job.byof ? DeployKind::Own : DeployKind::Managed);
        // Machine registration runs only for managed deploys that had no machine id yet.
        if (!job.byof && !job.had_machine_id) find_and_register_machine(job);
    } else if (job.byof && job.created_app) {
        destroy_created_app(job);
    }

    // Every path that gets this far removes the credential directory before the final status is
    // emitted.
    remove_docker_config(job.docker_config_dir, prefix);
    log::info(kLogTarget, "{} job {} finished: {}", prefix, job.job_id, to_string(status));
    auto emitted = emit_deploy_status(
        job.ctx, deploy_status_payload(job.job_id, shared->project_id, job.slug, status, error));
    if (!emitted) {
        log::error(kLogTarget, "{}: failed to emit deploy-status event for {}: {}", prefix,
                   job.job_id, emitted.error());
    }
}

}  // namespace

ProjectReservation::ProjectReservation(ProjectReservation&& other) noexcept
    : project_id_(std::move(other.project_id_)), held_(std::exchange(other.held_, false)) {}

ProjectReservation::~ProjectReservation() {
    // After start_job hands the project over to the job registry, held_ is false and nothing is
    // erased.
    if (!held_) return;
    auto locked = lock_deploy_jobs();
    locked->reserved.erase(project_id_);
}

std::expected<ProjectReservation, DeployError> ProjectReservation::acquire(
    const std::string& project_id) {
    auto locked = lock_deploy_jobs();
    // A project counts as busy if it is reserved or if any running job belongs to it. Both checks
    // and the insert happen under one lock, so two callers cannot both acquire the same project.
    bool running = locked->reserved.contains(project_id);
    for (const auto& [id, job] : locked->jobs) {
        if (job.project_id == project_id) running = true;
    }
    if (running)
        return std::unexpected(server_error("A deploy is already running for this project"));
    locked->reserved.insert(project_id);
    return ProjectReservation(project_id);
}

void remove_docker_config(const fs::path& dir, std::string_view prefix) {
    // An empty path means there is no directory to remove; removal errors are only logged.
    if (dir.empty()) return;
    std::error_code ec;
    fs::remove_all(dir, ec);
    if (ec)
        log::warn(kLogTarget, "{}: failed to clean up temp docker config: {}", prefix,
                  ec.message());
}

std::expected<void, DeployError> start_job(ProjectReservation reservation, JobLaunch launch) {
    const std::string_view prefix = launch.byof ? "Deploy BYOF" : "Deploy";
    SpawnOptions opts;
    // The generated script runs through sh -c in the launch directory with the launch environment.
    opts.argv = {"sh", "-c", launch.script};
    opts.cwd = launch.cwd;
    opts.env = launch.env;
    // Makes the shell a process-group leader, which kill_shell_group depends on.
    opts.new_process_group = true;
    opts.in = Stdio::Null;
    opts.out = Stdio::Pipe;
    opts.err = Stdio::Pipe;
    auto child = spawn(opts);
    if (!child) {
        log::error(kLogTarget, "{}: failed to spawn process: {}", prefix, child.error());
        // No monitor exists yet to remove the credential, so it is removed here; the reservation
        // is released by its destructor.
        remove_docker_config(launch.docker_config_dir, prefix);
        return std::unexpected(
            server_error(fmt::format("Failed to spawn deploy process: {}", child.error())));
    }
    if (!launch.byof) log::info(kLogTarget, "Deploy: process spawned with pid {}", child->pid());

    // The pipes are moved out of the child before the child moves into the registry. Holding them
    // in a shared_ptr lets the task closure carry them by copying a pointer.
    auto pipes = std::make_shared<std::pair<Fd, Fd>>(std::move(child->stdout_fd()),
                                                     std::move(child->stderr_fd()));
    auto shared = std::make_shared<DeployJobShared>();
    shared->docker_config_dir = launch.docker_config_dir;
    shared->project_id = reservation.project_id();
    {
        auto locked = lock_deploy_jobs();
        // Inserting the job and erasing the reservation under one lock leaves no moment when
        // acquire would see the project as free.
        locked->jobs.emplace(launch.job_id,
                             DeployJob{reservation.project_id(), std::move(*child), shared});
        locked->reserved.erase(reservation.project_id_);
        reservation.held_ = false;
    }

    // The slot is taken before submitting, and it is released after run_monitor even if the
    // monitor throws.
    auto slot = std::make_shared<InFlight::Slot>(monitors());
    auto job = std::make_shared<JobLaunch>(std::move(launch));
    TaskPool::shared().submit([job, pipes, shared, slot] {
        try {
            run_monitor(*job, std::move(pipes->first), std::move(pipes->second), shared);
        } catch (const std::exception& e) {
            log::error(kLogTarget, "Deploy monitor for {} failed: {}", job->job_id, e.what());
        }
        slot->release();
    });
    return {};
}

std::expected<void, DeployError> cancel_deploy(const Context& ctx, const std::string& job_id) {
    auto locked = lock_deploy_jobs();
    // The entry is removed while the lock is held, so the monitor later finds nothing and reports
    // Cancelled itself.
    auto it = locked->jobs.find(job_id);
    if (it == locked->jobs.end()) {
        log::warn(kLogTarget, "cancel_deploy: job {} not found", log::escape_control(job_id));
        return std::unexpected(server_error("Deploy job not found"));
    }
    DeployJob job = std::move(it->second);
    locked->jobs.erase(it);
    // The whole process group is killed, and the lock stays held during the kill and the emit
    // below.
    if (auto killed = kill_shell_group(job.child.pid()); !killed) {
        log::error(kLogTarget, "Failed to kill deploy job {}: {}", job_id, killed.error());
    }
    log::info(kLogTarget, "Cancelled deploy job {}", job_id);
    auto emitted = emit_deploy_status(
        ctx,
        deploy_status_payload(job_id, job.project_id, "", DeployStatus::Cancelled, std::nullopt));
    if (!emitted) log::error(kLogTarget, "Failed to emit cancel status: {}", emitted.error());
    // Dropping the handle reaps the killed shell; the monitor reports the final "Cancelled".
    return {};
}

// Returns whatever wait_idle reports for the monitors still running within the timeout.
bool wait_for_monitors(std::chrono::milliseconds timeout) { return monitors().wait_idle(timeout); }

}  // namespace zorvik::deploy

namespace zorvik {

void cleanup_deploy_jobs() {
    auto locked = deploy::lock_deploy_jobs();
    // The map is moved out and then cleared, so the registry is known to be empty afterwards, not
    // left in a moved-from state.
    auto jobs = std::move(locked->jobs);
    locked->jobs.clear();
    for (auto& [id, job] : jobs) {
        log::info(deploy::kLogTarget, "Cleaning up deploy job {}", id);
        // Marking the job drained makes its monitor drop further output and skip its final status.
        job.shared->drained = true;
        // Only the shell: the tools it started are left to finish on their own.
        if (auto killed = deploy::kill_shell(job.child.pid()); !killed) {
            log::error(deploy::kLogTarget, "Failed to kill deploy job {} during cleanup: {}", id,
                       killed.error());
        }
        // The process ends right after this, before any monitor could remove the credential.
        deploy::remove_docker_config(job.shared->docker_config_dir, "Deploy");
    }
    // Dropping the handles reaps the killed shells.
}

void register_deploy_job_commands(Dispatcher& d) {
    // Exposes cancel_deploy as a command whose "jobId" argument names the job.
    d.bind("cancel_deploy", [](const Context& ctx, const Args& a) {
        return to_reply(deploy::cancel_deploy(ctx, a.text("jobId")));
    });
}

}  // namespace zorvik
