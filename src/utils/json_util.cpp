#include "utils/json_util.hpp"

#include <set>
#include <vector>

namespace zorvik {

std::string dump_json(const json& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}
std::string dump_json(const ordered_json& value, int indent) {
    return value.dump(indent, ' ', false, ordered_json::error_handler_t::replace);
}

namespace {
template <typename J>
std::expected<J, std::string> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    auto cb = [&](int /*depth*/, typename J::parse_event_t event, J& parsed) {
        switch (event) {
            case J::parse_event_t::object_start: keys.emplace_back(); break;
            case J::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case J::parse_event_t::key:
                if (!keys.empty() && !keys.back().insert(parsed.template get<std::string>()).second &&
                    duplicate.empty()) {
                    duplicate = parsed.template get<std::string>();
                }
                break;
            default: break;
        }
        return true;
    };
    try {
        J value = J::parse(text.begin(), text.end(), cb);
        if (!duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
        return value;
    } catch (const typename J::exception& e) {
        return std::unexpected(std::string(e.what()));
    }
}
}  // namespace

std::expected<json, std::string> parse_json_strict(std::string_view text) { return parse_strict<json>(text); }
std::expected<ordered_json, std::string> parse_ordered_json_strict(std::string_view text) {
    return parse_strict<ordered_json>(text);
}

}  // namespace zorvik
