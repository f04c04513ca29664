/*
 * Registers the event commands, which pass a page's listen, unlisten and emit requests, each named
 * by its event argument, to the router.
 */
#include "shell/facility_table.hpp"
#include "utils/json_util.hpp"

namespace zorvik::shell::facility {

void add_event(Table& t) {
    // events
    auto event_name = [](const json& args, std::string_view cmd) {
        return text_arg(args, "event", cmd);
    };
    t["plugin:event|listen"] = [event_name](const json& args, Respond& r) {
        auto name = event_name(args, "plugin:event|listen");
        // An empty name is accepted but not registered as a listener, whereas unlisten passes any
        // name, the empty one included.
        if (name && !name->empty()) router_listen(*name);
        r(name ? ok() : fail(name.error()));
    };
    t["plugin:event|unlisten"] = [event_name](const json& args, Respond& r) {
        auto name = event_name(args, "plugin:event|unlisten");
        if (name) router_unlisten(*name);
        r(name ? ok() : fail(name.error()));
    };
    auto emit = [event_name](const json& args, Respond& r) {
        auto name = event_name(args, "plugin:event|emit");
        if (!name) return r(fail(name.error()));
        auto payload = args.find("payload");
        // Without a payload key the router gets the text null; otherwise the payload is passed as
        // serialized JSON.
        router_emit(*name, payload == args.end() ? std::string("null") : dump_json(*payload));
        r(ok());
    };
    t["plugin:event|emit"] = emit;
    t["plugin:event|emit_to"] = emit;  // one window: every target is `main`
}

}  // namespace zorvik::shell::facility
