/*
 * Turns the service's JSON list of workspaces into Workspace records and writes a record back as a
 * reply object. parse_workspace_list parses the text strictly, requires an array and hands each
 * element with its index to workspace_from_json; any error it returns fails the whole list.
 * to_json writes every field under the same camelCase keys, with opt turning an empty optional
 * into null.
 */
#include "types/workspace.hpp"

#include <fmt/format.h>

#include "utils/json_util.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

std::expected<Workspace, std::string> workspace_from_json(const json& value, std::size_t index) {
    if (!value.is_object())
        return std::unexpected(fmt::format("element {}: expected an object", index));
    Workspace w;
    // The required keys are checked in this order, so an element missing several reports the first
    // one listed. A present key whose value is null or any other non-string also fails.
    const std::pair<const char*, std::string*> required[] = {
        {"id", &w.id},
        {"name", &w.name},
        {"slug", &w.slug},
        {"machineState", &w.machine_state},
        {"region", &w.region},
        {"template", &w.template_},
        {"createdAt", &w.created_at},
        {"updatedAt", &w.updated_at},
    };
    for (const auto& [key, out] : required) {
        auto it = value.find(key);
        if (it == value.end())
            return std::unexpected(fmt::format("element {}: missing field `{}`", index, key));
        if (!it->is_string()) {
            return std::unexpected(
                fmt::format("element {}: field `{}` is not a string", index, key));
        }
        *out = it->get<std::string>();
    }
    const std::pair<const char*, std::optional<std::string>*> optional[] = {
        {"errorMessage", &w.error_message},
        {"suspendedAt", &w.suspended_at},
        {"suspendReason", &w.suspend_reason},
    };
    for (const auto& [key, out] : optional) {
        auto it = value.find(key);
        // Absent and null both leave the optional empty, and to_json writes either one back as
        // null.
        if (it == value.end() || it->is_null()) continue;
        if (!it->is_string()) {
            return std::unexpected(
                fmt::format("element {}: field `{}` is not a string or null", index, key));
        }
        *out = it->get<std::string>();
    }
    return w;
}

json opt(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

}  // namespace

std::expected<std::vector<Workspace>, std::string> parse_workspace_list(std::string_view text) {
    auto value = TRY(parse_json_strict(text));
    if (!value.is_array()) return std::unexpected(std::string("expected an array"));
    std::vector<Workspace> out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // The index is the element's zero-based position in the array; a third element without
        // "region" gives "element 2: missing field `region`".
        auto w = TRY(workspace_from_json((value)[i], i));
        out.push_back(std::move(w));
    }
    return out;
}

void to_json(json& j, const Workspace& w) {
    j = json{{"id", w.id},
             {"name", w.name},
             {"slug", w.slug},
             {"machineState", w.machine_state},
             {"region", w.region},
             {"template", w.template_},
             {"errorMessage", opt(w.error_message)},
             {"suspendedAt", opt(w.suspended_at)},
             {"suspendReason", opt(w.suspend_reason)},
             {"createdAt", w.created_at},
             {"updatedAt", w.updated_at}};
}

}  // namespace zorvik
