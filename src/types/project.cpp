/*
 * Reads and writes the projects store and its records while keeping members this build does not
 * read. parse_projects_file first parses with a callback that tracks the top object, the project
 * list and each project, and records a repeated key of the store's own. It then walks the tree
 * with helpers that throw Fault, which is caught once and returned as text. Unlisted members go
 * into unknown_members, and append_unknown writes them back after the record's own, so they
 * survive a rewrite. Enum values pass through their name tables in both directions.
 */
#include "types/project.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <iterator>
#include <set>
#include <vector>

#include "utils/json_util.hpp"
#include "utils/try.hpp"

namespace zorvik {

std::string_view to_string(AgentTemplate t) { return to_name(kAgentTemplateNames, t); }

std::optional<AgentTemplate> parse_agent_template(std::string_view text) {
    return from_name(kAgentTemplateNames, text);
}

std::string_view to_string(DeployKind k) { return to_name(kDeployKindNames, k); }

std::string_view to_string(LiveReloadOff reason) { return to_name(kLiveReloadOffNames, reason); }

std::optional<DeployKind> parse_deploy_kind(std::string_view text) {
    return from_name(kDeployKindNames, text);
}

// Linear search by id; if ids repeat, the first match wins. The pointer stays valid only until
// projects reallocates.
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

// Returns the deployed_kind text kept from a record whose kind this build could not parse. Returns
// null when none was kept or the kept value is not a string.
const std::string* Project::unknown_deployed_kind() const {
    if (!unknown_members.is_object()) return nullptr;
    auto it = unknown_members.find("deployed_kind");
    if (it == unknown_members.end() || !it->is_string()) return nullptr;
    return &it->get_ref<const std::string&>();
}

// Any kept unknown kind is dropped so it cannot be written back. This matters most when kind
// becomes nullopt, because then no own member would shadow the kept one.
void Project::set_deployed_kind(std::optional<DeployKind> kind) {
    deployed_kind = kind;
    if (!unknown_members.is_object()) return;
    unknown_members.erase("deployed_kind");
    if (unknown_members.empty()) unknown_members = nullptr;  // as a record read without any
}

namespace {

// The one member list of a project of this build's own, for the stored form (ordered) and
// for replies.
template <typename J>
J project_json(const Project& p) {
    // go_server_pid is always written, as null when absent, while deployed_slug, deployed_kind and
    // template_version are left out when absent. Both the stored form and replies use this one
    // list, so they cannot disagree on members.
    J o = J::object();
    o["id"] = p.id;
    o["name"] = p.name;
    o["slug"] = p.slug;
    o["path"] = p.path;
    o["port"] = p.port;
    o["template"] = std::string(to_string(p.template_));
    o["go_server_pid"] = p.go_server_pid ? J(*p.go_server_pid) : J(nullptr);
    if (p.deployed_slug) o["deployed_slug"] = *p.deployed_slug;
    if (p.deployed_kind) o["deployed_kind"] = std::string(to_string(*p.deployed_kind));
    if (p.template_version) o["template_version"] = *p.template_version;
    o["created_at"] = p.created_at;
    return o;
}

// An ordered map looks every key it inserts up from its start, which makes an object of many
// members cost their square; keys known to be new go straight into its vector instead.
ordered_json::object_t::Container& members_of(ordered_json& object) {
    return object.get_ref<ordered_json::object_t&>();
}

// Writes the unknown members after the record's own; a member of its own wins over one kept
// under the same name. Only the record's own are looked through, the kept ones being unique.
void append_unknown(ordered_json& o, const ordered_json& unknown) {
    if (!unknown.is_object()) return;
    auto& members = members_of(o);
    // `own` counts only the record's own members, so kept members appended in this loop are never
    // compared with one another.
    const auto own = static_cast<std::ptrdiff_t>(members.size());
    members.reserve(members.size() + unknown.size());
    for (auto it = unknown.begin(); it != unknown.end(); ++it) {
        auto own_end = members.begin() + own;
        auto named = [&](const auto& m) { return m.first == it.key(); };
        // For example, if a kept member is named name, it is skipped because an own name exists,
        // while a kept member named extra is appended after created_at.
        if (std::find_if(members.begin(), own_end, named) == own_end)
            members.emplace_back(it.key(), *it);
    }
}

}  // namespace

ordered_json project_to_ordered_json(const Project& p) {
    ordered_json o = project_json<ordered_json>(p);
    append_unknown(o, p.unknown_members);
    return o;
}

// Top-level keys come in the order projects, then next_port, then any kept unknown top-level
// members.
ordered_json projects_file_to_ordered_json(const ProjectsFile& f) {
    ordered_json list = ordered_json::array();
    for (const auto& p : f.projects) list.push_back(project_to_ordered_json(p));
    ordered_json o = ordered_json::object();
    o["projects"] = std::move(list);
    o["next_port"] = f.next_port;
    append_unknown(o, f.unknown_members);
    return o;
}

std::string serialize_projects_file(const ProjectsFile& f) {
    return dump_json(projects_file_to_ordered_json(f), 2);
}

namespace {

struct Fault {
    std::string what;
};

// The member names this build reads. Any other name counts as another build's and is kept.
bool is_listed(std::string_view key, bool top_level) {
    static constexpr std::string_view kTop[] = {"projects", "next_port"};
    static constexpr std::string_view kProject[] = {
        "id",        "name",          "slug",          "path",          "port",
        "template",  "go_server_pid", "deployed_slug", "deployed_kind", "template_version",
        "created_at"};
    if (top_level) return std::ranges::find(kTop, key) != std::end(kTop);
    return std::ranges::find(kProject, key) != std::end(kProject);
}

// The members of `obj` that `keep` names (in the parser's order); null when there are none.
// The library's conversion fills each nested object's vector from its map in one pass.
template <typename Keep>
ordered_json unread_members(const json& obj, Keep keep) {
    ordered_json kept;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (!keep(std::string_view(it.key()))) continue;
        // The result stays null until a first member is kept, which matches the null that
        // set_deployed_kind restores.
        if (kept.is_null()) kept = ordered_json::object();
        // Keys of a parsed json object are already unique, so appending directly cannot create a
        // duplicate.
        members_of(kept).emplace_back(it.key(), ordered_json(*it));
    }
    return kept;
}

// Throws a Fault naming the key and place, such as "missing field `id` in project 2". A key
// holding null is returned as present and then fails on its type.
const json& required(const json& obj, const char* key, const std::string& where) {
    auto it = obj.find(key);
    if (it == obj.end()) throw Fault{fmt::format("missing field `{}`{}", key, where)};
    return *it;
}

// Accepts a JSON unsigned integer or a non-negative signed one; floats, negatives, strings and
// booleans fail with the range in the message. For example, port 70000 with max 0xFFFF gives
// "invalid value 70000 for `port` in project 0: expected at most 65535".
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
    // The range check runs before the cast, so the narrowing cannot truncate.
    return static_cast<std::uint32_t>(unsigned_value(*it, 0xFFFFFFFFu, key, where));
}

// `index` is the position in the projects array and appears in every message about this record.
// The first fault ends the whole parse.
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
    // A template that is not a string, or is an unknown name, gives one error that lists the
    // accepted names and shows the offending value as JSON.
    auto tmpl = t.is_string() ? parse_agent_template(t.get<std::string>()) : std::nullopt;
    if (!tmpl) {
        throw Fault{fmt::format("unknown variant {} for `template`{}: expected one of {}", t.dump(),
                                where, quoted_names(kAgentTemplateNames, "`"))};
    }
    p.template_ = *tmpl;
    p.go_server_pid = optional_u32(v, "go_server_pid", where);
    if (auto it = v.find("deployed_slug"); it != v.end() && !it->is_null()) {
        p.deployed_slug = string_value(*it, "deployed_slug", where);
    }
    // A kind this build does not know is kept rather than making the file unreadable.
    bool kind_unknown = false;
    // An unknown kind leaves deployed_kind empty and sets kind_unknown. That makes unread_members
    // keep the raw member, so unknown_deployed_kind can return it and the writer puts it back.
    if (auto it = v.find("deployed_kind"); it != v.end() && !it->is_null()) {
        p.deployed_kind = parse_deploy_kind(string_value(*it, "deployed_kind", where));
        kind_unknown = !p.deployed_kind;
    }
    p.template_version = optional_u32(v, "template_version", where);
    p.created_at = string_value(required(v, "created_at", where), "created_at", where);
    p.unknown_members = unread_members(v, [&](std::string_view key) {
        return !is_listed(key, false) || (kind_unknown && key == "deployed_kind");
    });
    return p;
}

// Parses the file's JSON, refusing a key of the store's own given twice in the top object or
// in a project; a repeated key of another build's is kept once, with its last value.
std::expected<json, std::string> parse_store_json(std::string_view text) {
    // The callback sees events in document order, and the stack mirrors the nesting, so each key
    // is judged by the object it belongs to. Only the top object, an array under its projects key
    // and the objects directly in that array are tracked; keys in any other object are not
    // checked.
    enum class Kind { Top, ProjectList, Project, Other };
    struct Frame {
        Kind kind;
        std::string last_key;
        std::set<std::string, std::less<>> seen;
    };
    std::vector<Frame> stack;
    std::string duplicate;
    auto cb = [&](int, json::parse_event_t event, json& parsed) {
        using E = json::parse_event_t;
        switch (event) {
            case E::object_start:
            case E::array_start: {
                bool object = event == E::object_start;
                Kind kind = Kind::Other;
                if (stack.empty()) {
                    if (object) kind = Kind::Top;
                } else if (object && stack.back().kind == Kind::ProjectList) {
                    kind = Kind::Project;
                } else if (!object && stack.back().kind == Kind::Top &&
                           stack.back().last_key == "projects") {
                    kind = Kind::ProjectList;
                }
                stack.push_back({kind, {}, {}});
                break;
            }
            case E::object_end:
            case E::array_end:
                if (!stack.empty()) stack.pop_back();
                break;
            case E::key: {
                if (stack.empty()) break;
                Frame& f = stack.back();
                f.last_key = parsed.get<std::string>();
                bool own = (f.kind == Kind::Top && is_listed(f.last_key, true)) ||
                           (f.kind == Kind::Project && is_listed(f.last_key, false));
                // Only the first duplicate is recorded, and parsing carries on to the end.
                if (own && !f.seen.insert(f.last_key).second && duplicate.empty())
                    duplicate = f.last_key;
                break;
            }
            default:
                break;
        }
        // Returning true keeps every value; the callback only observes.
        return true;
    };
    auto value = parse_json_limited<json>(text, kRecordJsonDepth, cb);
    // A parse error takes precedence over a duplicate found before it.
    if (value && !duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return value;
}

}  // namespace

std::expected<ProjectsFile, std::string> parse_projects_file(std::string_view text) {
    auto parsed = TRY(parse_store_json(text));
    const json& root = parsed;
    try {
        if (!root.is_object()) throw Fault{"invalid type: expected an object"};
        ProjectsFile f;
        const json& list = required(root, "projects", "");
        if (!list.is_array()) throw Fault{"invalid type for `projects`: expected an array"};
        // The list's type is checked before next_port, and next_port before any project, so a file
        // with several faults reports the earliest of these.
        f.next_port = static_cast<std::uint16_t>(
            unsigned_value(required(root, "next_port", ""), 0xFFFF, "next_port", ""));
        f.projects.reserve(list.size());
        for (std::size_t i = 0; i < list.size(); ++i)
            f.projects.push_back(project_from_json(list[i], i));
        f.unknown_members =
            unread_members(root, [](std::string_view key) { return !is_listed(key, true); });
        return f;
    } catch (const Fault& fault) {
        return std::unexpected(fault.what);
    }
}

void to_json(json& j, AgentTemplate t) { j = std::string(to_string(t)); }

void to_json(json& j, const Project& p) { j = project_json<json>(p); }

void to_json(json& j, const StartServerResult& r) {
    j = json::object();
    j["pid"] = r.pid;
    // template_updated_to is always present, as null when absent.
    j["template_updated_to"] = r.template_updated_to ? json(*r.template_updated_to) : json(nullptr);
}

// Formats a UTC timestamp with the fewest of 0, 3, 6 or 9 fraction digits that keep every nonzero
// nanosecond. For example, nanos 120000000 gives .120, 4500000 gives .004500 and 1500 gives
// .000001500.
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
    // The offset is always written as +00:00, never as Z.
    out += "+00:00";
    return out;
}

}  // namespace zorvik
