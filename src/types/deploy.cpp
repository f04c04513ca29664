/*
 * Turns deploy records into the JSON sent with command answers and with the two deploy events.
 * Status text comes from kDeployStatusNames, so it matches the shared name table. The status
 * payload always carries error, as null when there is none.
 */
#include "types/deploy.hpp"

namespace zorvik {

std::string_view to_string(DeployStatus status) { return to_name(kDeployStatusNames, status); }

void to_json(json& j, DeployStatus status) { j = std::string(to_string(status)); }

void to_json(json& j, const DeployStartResult& r) {
    j = json::object();
    j["job_id"] = r.job_id;
    j["slug"] = r.slug;
}

json deploy_log_payload(std::string_view job_id, std::string_view line) {
    json j = json::object();
    j["job_id"] = std::string(job_id);
    j["line"] = std::string(line);
    return j;
}

json deploy_status_payload(std::string_view job_id, std::string_view project_id,
                           std::string_view slug, DeployStatus status,
                           const std::optional<std::string>& error) {
    json j = json::object();
    j["job_id"] = std::string(job_id);
    j["project_id"] = std::string(project_id);
    j["slug"] = std::string(slug);
    j["status"] = status;
    j["error"] = error ? json(*error) : json(nullptr);
    return j;
}

}  // namespace zorvik
