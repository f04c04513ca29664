// The deploy job registry and the start of a job's shell and monitor, shared by the managed
// and the own-account deploy commands. Internal to the deploy area.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "types/context.hpp"
#include "types/deploy.hpp"
#include "types/errors.hpp"
#include "utils/process.hpp"

namespace zorvik::deploy {

class ProjectReservation;

// Everything a job needs from its command: the shell to start and what its monitor is given.
struct JobLaunch {
    explicit JobLaunch(const Context& c) : ctx(c) {}
    Context ctx;
    bool byof = false;
    std::string job_id;
    std::string slug;
    std::string app_name;
    fs::path flyctl;
    std::string script;
    fs::path cwd;
    Env env;
    fs::path docker_config_dir;
    // Managed: the lookup and registration of the machine after a first deploy.
    std::string deploy_token;
    std::string session_token;
    bool had_machine_id = true;
    // Own account: destroy the app on failure when this job created it.
    bool created_app = false;
    // Texts that never leave the monitor in a log line or an event.
    std::vector<std::string> secrets;
};

// A project held from the "already running" check until its job is registered (or the
// command fails), so two deploys of one project never overlap.
class ProjectReservation {
  public:
    static std::expected<ProjectReservation, DeployError> acquire(const std::string& project_id);
    ProjectReservation(ProjectReservation&& other) noexcept;
    ProjectReservation& operator=(ProjectReservation&&) = delete;
    ~ProjectReservation();
    const std::string& project_id() const { return project_id_; }

  private:
    friend std::expected<void, DeployError> start_job(ProjectReservation, JobLaunch);
    explicit ProjectReservation(std::string project_id) : project_id_(std::move(project_id)) {}
    std::string project_id_;
    bool held_ = true;
};

// Starts the shell in its own process group, registers the job (ending the reservation) and
// starts its monitor. On failure the private registry directory is removed and no job exists.
std::expected<void, DeployError> start_job(ProjectReservation reservation, JobLaunch launch);

// Every occurrence of each secret in a line of the tools' output replaced by "<redacted>".
std::string redact(std::string line, const std::vector<std::string>& secrets);

// Removes the private registry directory; logs (with `prefix`) when that fails.
void remove_docker_config(const fs::path& dir, std::string_view prefix);

// The cancel command body.
std::expected<void, DeployError> cancel_deploy(const Context& ctx, const std::string& job_id);

}  // namespace zorvik::deploy
