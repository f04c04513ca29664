/*
 * Routes a page's plugin: commands to their bodies. The bodies live in one table, built on first
 * use from each facility file's add_ function and kept for the process's life. call_facility
 * checks the automation-only commands first, then the permission list, then looks the command up.
 * It turns a missing entry or a thrown exception into a failure reply.
 */
#include "shell/facilities.hpp"

#include <fmt/format.h>

#include <map>

#include "shell/facility_table.hpp"
#include "shell/permissions.hpp"

namespace zorvik::shell {

using namespace facility;

namespace {

const Table& bodies() {
    static const Table table = [] {
        Table t;
        add_window(t);
        add_event(t);
        add_os_and_app(t);
        add_updater(t);
        add_menu(t);
        add_dialog(t);
        add_clipboard(t);
        add_opener(t);
        add_process(t);
        add_log(t);
        add_path(t);
        return t;
    }();
    return table;
}

}  // namespace

std::vector<std::string> served_facility_commands() {
    std::vector<std::string> names;
    for (const auto& [name, body] : bodies()) names.push_back(name);
    return names;
}

void call_facility(const FacilityCall& call, std::function<void(Reply)> respond) {
    if (call.automation) {
        // Under automation these two answer before the permission check, so a test can ping and
        // answer dialogs whatever the permissions grant.
        if (call.cmd == "plugin:bridge|ping") return respond(ok());
        if (call.cmd == "plugin:dialog|automation_answer")
            return answer_file_dialog(call.args, respond);
    }
    if (!granted(call.cmd))
        return respond(fail(fmt::format("command {} is not allowed", call.cmd)));
    const auto& table = bodies();
    auto it = table.find(call.cmd);
    if (it == table.end())
        return respond(fail(fmt::format("{} is not supported on this platform", call.cmd)));
    try {
        it->second(call.args, respond);
    } catch (const std::exception& e) {
        respond(fail(fmt::format("command {} failed: {}", call.cmd, e.what())));
    }
}

}  // namespace zorvik::shell
