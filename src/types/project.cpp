#include "types/project.hpp"

#include <fmt/format.h>

#include <chrono>
#include <ctime>

#include "utils/json_util.hpp"

namespace zorvik {

std::string_view to_string(AgentTemplate t) {
    switch (t) {
        case AgentTemplate::Claude:
            return "claude";
        case AgentTemplate::Codex:
            return "codex";
        case AgentTemplate::Gemini:
            return "gemini";
    }
    return "claude";
}

std::optional<AgentTemplate> parse_agent_template(std::string_view text) {
    if (text == "claude") return AgentTemplate::Claude;
    if (text == "codex") return AgentTemplate::Codex;
    if (text == "gemini") return AgentTemplate::Gemini;
    return std::nullopt;
}

Project* ProjectsFile::find(std::string_view id) {
    for (auto& p : projects) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

const Project* ProjectsFile::find(std::string_view id) const {
    for (const auto& p : projects) {
        if (p.id == id) return &p;
    }
    return nullptr;
}

ordered_json project_to_ordered_json(const Project& p) {
    ordered_json o = ordered_json::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["slug"] = p.slug;
    o["path"] = p.path;
    o["port"] = p.port;
    o["template"] = std::string(to_string(p.template_));
    o["go_server_pid"] = p.go_server_pid ? ordered_json(*p.go_server_pid) : ordered_json(nullptr);
    if (p.deployed_slug) o["deployed_slug"] = *p.deployed_slug;
    if (p.template_version) o["template_version"] = *p.template_version;
    o["created_at"] = p.created_at;
    return o;
}

ordered_json projects_file_to_ordered_json(const ProjectsFile& f) {
    ordered_json list = ordered_json::array();
    for (const auto& p : f.projects) list.push_back(project_to_ordered_json(p));
    ordered_json o = ordered_json::object();
    o["projects"] = std::move(list);
    o["next_port"] = f.next_port;
    return o;
}

std::string serialize_projects_file(const ProjectsFile& f) {
    return dump_json(projects_file_to_ordered_json(f), 2);
}

namespace {

struct Fault {
    std::string what;
};

const json& required(const json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) throw Fault{fmt::format("missing field `{}`{}", key, where)};
    return *it;
}

std::uint64_t unsigned_value(const json& v, std::uint64_t max, const char* key,
                             const std::string& where) {
    std::uint64_t n = 0;
    if (v.is_number_unsigned()) {
        n = v.get<std::uint64_t>();
    } else if (v.is_number_integer() && v.get<std::int64_t>() >= 0) {
        n = static_cast<std::uint64_t>(v.get<std::int64_t>());
    } else {
        throw Fault{fmt::format("invalid value for `{}`{}: expected an integer from 0 to {}", key,
                                where, max)};
    }
    if (n > max)
        throw Fault{
            fmt::format("invalid value {} for `{}`{}: expected at most {}", n, key, where, max)};
    return n;
}

std::string string_value(const json& v, const char* key, const std::string& where) {
    if (!v.is_string())
        throw Fault{fmt::format("invalid type for `{}`{}: expected a string", key, where)};
    return v.get<std::string>();
}

std::optional<std::uint32_t> optional_u32(const json& obj, const char* key,
                                          const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end() || it->is_null()) return std::nullopt;
    return static_cast<std::uint32_t>(unsigned_value(*it, 0xFFFFFFFFu, key, where));
}

Project project_from_json(const json& v, std::size_t index) {
    std::string where = fmt::format(" in project {}", index);
    if (!v.is_object()) throw Fault{fmt::format("invalid type{}: expected an object", where)};
    Project p;
    p.id = string_value(required(v, "id", where), "id", where);
    p.name = string_value(required(v, "name", where), "name", where);
    p.slug = string_value(required(v, "slug", where), "slug", where);
    p.path = string_value(required(v, "path", where), "path", where);
    p.port = static_cast<std::uint16_t>(
        unsigned_value(required(v, "port", where), 0xFFFF, "port", where));
    const json& t = required(v, "template", where);
    auto tmpl = t.is_string() ? parse_agent_template(t.get<std::string>()) : std::nullopt;
    if (!tmpl) {
        throw Fault{fmt::format(
            "unknown variant {} for `template`{}: expected one of `claude`, `codex`, `gemini`",
            t.dump(), where)};
    }
    p.template_ = *tmpl;
    p.go_server_pid = optional_u32(v, "go_server_pid", where);
    if (auto it = v.find("deployed_slug"); it != v.end() && !it->is_null()) {
        p.deployed_slug = string_value(*it, "deployed_slug", where);
    }
    p.template_version = optional_u32(v, "template_version", where);
    p.created_at = string_value(required(v, "created_at", where), "created_at", where);
    return p;
}

}  // namespace

std::expected<ProjectsFile, std::string> parse_projects_file(std::string_view text) {
    auto parsed = parse_json_strict(text);
    if (!parsed) return std::unexpected(parsed.error());
    const json& root = *parsed;
    try {
        if (!root.is_object()) throw Fault{"invalid type: expected an object"};
        ProjectsFile f;
        const json& list = required(root, "projects", "");
        if (!list.is_array()) throw Fault{"invalid type for `projects`: expected an array"};
        f.next_port = static_cast<std::uint16_t>(
            unsigned_value(required(root, "next_port", ""), 0xFFFF, "next_port", ""));
        f.projects.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            f.projects.push_back(project_from_json(list[i], i));
        return f;
    } catch (const Fault& fault) {
        return std::unexpected(fault.what);
    }
}

void to_json(json& j, AgentTemplate t) { j = std::string(to_string(t)); }

void to_json(json& j, const Project& p) {
    j = json::object();
    j["id"] = p.id;
    j["name"] = p.name;
    j["slug"] = p.slug;
    j["path"] = p.path;
    j["port"] = p.port;
    j["template"] = std::string(to_string(p.template_));
    j["go_server_pid"] = p.go_server_pid ? json(*p.go_server_pid) : json(nullptr);
    if (p.deployed_slug) j["deployed_slug"] = *p.deployed_slug;
    if (p.template_version) j["template_version"] = *p.template_version;
    j["created_at"] = p.created_at;
}

void to_json(json& j, const StartServerResult& r) {
    j = json::object();
    j["pid"] = r.pid;
    j["template_updated_to"] = r.template_updated_to ? json(*r.template_updated_to) : json(nullptr);
}

std::string format_created_at(std::int64_t seconds, std::uint32_t nanos) {
    std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    gmtime_r(&t, &tm);
    std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900,
                                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    if (nanos != 0) {
        if (nanos % 1'000'000 == 0) {
            out += fmt::format(".{:03}", nanos / 1'000'000);
        } else if (nanos % 1'000 == 0) {
            out += fmt::format(".{:06}", nanos / 1'000);
        } else {
            out += fmt::format(".{:09}", nanos);
        }
    }
    out += "+00:00";
    return out;
}

}  // namespace zorvik
