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

std::expected<std::string, std::string> facility::text_arg(const json& args, const char* key,
                                                           std::string_view cmd) {
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: expected a string", key, cmd));
}

std::optional<std::string> facility::opt_text(const json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

bool facility::flag(const json& args, const char* key, bool fallback) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

std::vector<std::string> served_facility_commands() {
    std::vector<std::string> names;
    for (const auto& [name, body] : bodies()) names.push_back(name);
    return names;
}

void call_facility(const FacilityCall& call, std::function<void(Reply)> respond) {
    if (call.automation) {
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
