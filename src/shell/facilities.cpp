#include "shell/facilities.hpp"

#include <fmt/format.h>

#include "utils/json_util.hpp"

namespace zorvik::shell {

namespace {

std::expected<std::string, std::string> event_name(const FacilityCall& call) {
    auto it = call.args.is_object() ? call.args.find("event") : call.args.end();
    if (!call.args.is_object() || it == call.args.end() || !it->is_string() || it->get_ref<const std::string&>().empty()) {
        return std::unexpected(fmt::format("invalid args `event` for command `{}`: expected a non-empty string", call.cmd));
    }
    return it->get<std::string>();
}

}  // namespace

Reply call_facility(const FacilityCall& call) {
    if (call.cmd == "plugin:event|listen" || call.cmd == "plugin:event|unlisten" || call.cmd == "plugin:event|emit") {
        auto name = event_name(call);
        if (!name) return std::unexpected(json(name.error()));
        if (call.cmd == "plugin:event|listen") {
            router_listen(*name);
        } else if (call.cmd == "plugin:event|unlisten") {
            router_unlisten(*name);
        } else {
            auto payload = call.args.find("payload");
            router_emit(*name, payload == call.args.end() ? std::string("null") : dump_json(*payload));
        }
        return json(nullptr);
    }
    if (call.cmd == "plugin:bridge|ping" && call.automation) return json(nullptr);
    return std::unexpected(json(fmt::format("command {} not found", call.cmd)));
}

}  // namespace zorvik::shell
