// One cloud workspace as the service lists it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

using json = nlohmann::json;

struct Workspace {
    std::string id;
    std::string name;
    std::string slug;
    std::string machine_state;  // passed on as the service names it
    std::string region;
    std::string template_;
    std::optional<std::string> error_message;
    std::optional<std::string> suspended_at;
    std::optional<std::string> suspend_reason;
    std::string created_at;  // dates stay the service's texts
    std::string updated_at;

    bool operator==(const Workspace&) const = default;
};

// The service's list: an array of objects, each with every required key as a string and the
// optional ones absent, null or a string; other keys are ignored. One bad element fails the
// whole list. A slug is taken as text: one that is no DNS label is no host, and whoever shows
// or opens it checks that. Error: a description of the fault.
std::expected<std::vector<Workspace>, std::string> parse_workspace_list(std::string_view text);

// All eleven camelCase keys, the optional ones as null when there is no value.
void to_json(json& j, const Workspace& w);

}  // namespace zorvik
