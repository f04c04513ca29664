/*
 * Registers the page's log command, which writes the escaped message under the "webview" source at
 * a level mapped from the page's number.
 */
#include "shell/facility_table.hpp"
#include "utils/log.hpp"

namespace zorvik::shell::facility {

void add_log(Table& t) {
    // the interface log
    t["plugin:log|log"] = [](const json& args, Respond& r) {
        auto message = text_arg(args, "message", "plugin:log|log");
        if (!message) return r(fail(message.error()));
        auto lv = args.find("level");
        // An absent or non-integer level, such as 4.0, reads as 3 (Info). Levels 2, 1, 0 and below
        // become Debug.
        int level = lv != args.end() && lv->is_number_integer() ? lv->get<int>() : 3;
        log::Level l = level >= 5   ? log::Level::Error
                       : level == 4 ? log::Level::Warn
                       : level == 3 ? log::Level::Info
                                    : log::Level::Debug;
        log::write("webview", l, log::escape_control(*message));
        r(ok());
    };
}

}  // namespace zorvik::shell::facility
