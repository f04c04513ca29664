// The shell's own commands that the page calls by name ("plugin:<facility>|<command>").
// Main thread only.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "bindings/dispatcher.hpp"

namespace zorvik::shell {

struct FacilityCall {
    std::string_view cmd;
    const nlohmann::json& args;
    bool automation;  // the bare round trip used by the bridge benchmark answers only then
};

Reply call_facility(const FacilityCall& call);

// The event router, as the event facility reaches it (defined with the shell).
void router_listen(const std::string& name);
void router_unlisten(const std::string& name);
void router_emit(const std::string& name, std::string payload);

}  // namespace zorvik::shell
