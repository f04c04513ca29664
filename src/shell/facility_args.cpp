/*
 * Argument readers and the opener's address check for the facility commands: text_arg refuses a
 * bad required key, while opt_text and flag quietly treat any value of the wrong type as absent.
 */
#include <fmt/format.h>

#include "shell/facility_logic.hpp"
#include "utils/try.hpp"

namespace zorvik::shell {

std::expected<std::string, std::string> facility::text_arg(const json& args, const char* key,
                                                           std::string_view cmd) {
    TRY(check_arg(cmd, ArgSpec{key, key, ArgType::Text}, args));
    return args.at(key).get<std::string>();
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
    // A string "true" or the number 1 is not a boolean, so either one yields the fallback.
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

bool facility::may_open_url(std::string_view url) {
    for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
        if (url.size() > scheme.size() && url.starts_with(scheme)) return true;
    }
    return false;
}

}  // namespace zorvik::shell
