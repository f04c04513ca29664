// The records of deploy jobs: their outcome, the registry entry of a running job, the answer
// of the deploy commands and the payloads of the two deploy events.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "utils/name_table.hpp"
#include "utils/process.hpp"

namespace zorvik {

using json = nlohmann::json;
namespace fs = std::filesystem;

// "Running" is the interface's own state between the answer and the first status event; the
// core emits only the other three.
enum class DeployStatus { Running, Success, Failed, Cancelled };

inline constexpr NameTable<DeployStatus, 4> kDeployStatusNames{{
    {DeployStatus::Running, "Running"},
    {DeployStatus::Success, "Success"},
    {DeployStatus::Failed, "Failed"},
    {DeployStatus::Cancelled, "Cancelled"},
}};
static_assert(names_unique(kDeployStatusNames));

std::string_view to_string(DeployStatus status);
void to_json(json& j, DeployStatus status);

// What a job's command and its monitor share beyond the registry entry.
struct DeployJobShared {
    std::string project_id;
    // The private registry configuration directory (removed by the monitor, or at quit).
    fs::path docker_config_dir;
    // Set when the quit clean-up drained the job: its monitor then reports nothing.
    std::atomic<bool> drained{false};
};

// The registry entry of a running job; whoever takes it out of the registry owns the shell.
struct DeployJob {
    std::string project_id;
    Child child;
    std::shared_ptr<DeployJobShared> shared;
};

struct DeployStartResult {
    std::string job_id;
    std::string slug;
};
void to_json(json& j, const DeployStartResult& r);

json deploy_log_payload(std::string_view job_id, std::string_view line);
json deploy_status_payload(std::string_view job_id, std::string_view project_id,
                           std::string_view slug, DeployStatus status,
                           const std::optional<std::string>& error);

}  // namespace zorvik
