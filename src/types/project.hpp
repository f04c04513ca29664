// The records of the project store and their JSON forms: the written form of projects.json
// (fixed key order, pretty-printed) and the stricter read form.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "utils/name_table.hpp"

namespace zorvik {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

enum class AgentTemplate { Claude, Codex, Gemini };

inline constexpr NameTable<AgentTemplate, 3> kAgentTemplateNames{{
    {AgentTemplate::Claude, "claude"},
    {AgentTemplate::Codex, "codex"},
    {AgentTemplate::Gemini, "gemini"},
}};
static_assert(names_unique(kAgentTemplateNames));

std::string_view to_string(AgentTemplate t);
std::optional<AgentTemplate> parse_agent_template(std::string_view text);

// How a project's deployed_slug was made: a managed site of the service, or an app in the
// user's own Fly.io account. Links written before the kind was recorded have none.
enum class DeployKind { Managed, Own };

inline constexpr NameTable<DeployKind, 2> kDeployKindNames{{
    {DeployKind::Managed, "managed"},
    {DeployKind::Own, "own"},
}};
static_assert(names_unique(kDeployKindNames));

std::string_view to_string(DeployKind k);
std::optional<DeployKind> parse_deploy_kind(std::string_view text);

// The template version that new projects get and that a server start brings older ones up to.
inline constexpr std::uint32_t kCurrentTemplateVersion = 3;
inline constexpr std::uint16_t kFirstProjectPort = 3100;

struct Project {
    std::string id;
    std::string name;
    std::string slug;
    std::string path;
    std::uint16_t port = 0;
    AgentTemplate template_ = AgentTemplate::Claude;
    std::optional<std::uint32_t> go_server_pid;
    std::optional<std::string> deployed_slug;
    std::optional<DeployKind> deployed_kind;
    std::optional<std::uint32_t> template_version;
    std::string created_at;
    // The members this build does not read (a later build's), a deployed_kind it does not know
    // among them, in the order read: written back unchanged after its own by every save, never
    // in a reply. Null when there are none.
    ordered_json unknown_members;

    // A deployed_kind this build does not know (deployed_kind is then none), as read.
    const std::string* unknown_deployed_kind() const;
    // Sets the kind (none: not deployed), dropping one this build does not know.
    void set_deployed_kind(std::optional<DeployKind> kind);

    bool operator==(const Project&) const = default;
};

struct ProjectsFile {
    std::vector<Project> projects;
    std::uint16_t next_port = kFirstProjectPort;
    // As a project's: the file's own members this build does not read.
    ordered_json unknown_members;

    Project* find(std::string_view id);
    const Project* find(std::string_view id) const;
    bool operator==(const ProjectsFile&) const = default;
};

// Why a development server runs without live reload: the project has no .air.toml, or the
// live-reload tool could not be fetched or started (offline, a Go too old for it).
enum class LiveReloadOff { NoConfig, ToolUnavailable };

inline constexpr NameTable<LiveReloadOff, 2> kLiveReloadOffNames{{
    {LiveReloadOff::NoConfig, "no_config"},
    {LiveReloadOff::ToolUnavailable, "tool_unavailable"},
}};
static_assert(names_unique(kLiveReloadOffNames));

std::string_view to_string(LiveReloadOff reason);

// The answer of start_go_server.
struct StartServerResult {
    std::uint32_t pid = 0;
    std::optional<std::uint32_t> template_updated_to;
};

// Written forms, keys in the stored order ("go_server_pid" always, the other optionals only
// when set), then the unknown members.
ordered_json project_to_ordered_json(const Project& p);
ordered_json projects_file_to_ordered_json(const ProjectsFile& f);

// The exact text of projects.json: two-space indentation, no trailing line break.
std::string serialize_projects_file(const ProjectsFile& f);

// The read form: any key order, unknown keys kept as unknown members, duplicate keys, wrong
// types, fractions, negatives and out-of-range numbers refused. Error: a description of the
// fault.
std::expected<ProjectsFile, std::string> parse_projects_file(std::string_view text);

// For command replies (the members of this build's own, none of the unknown ones; the reply's
// own key order applies).
void to_json(json& j, const Project& p);
void to_json(json& j, const StartServerResult& r);
void to_json(json& j, AgentTemplate t);

// created_at: UTC with "+00:00", fraction only when non-zero (3, 6 or 9 digits).
std::string format_created_at(std::int64_t seconds_since_epoch, std::uint32_t nanos);

}  // namespace zorvik
