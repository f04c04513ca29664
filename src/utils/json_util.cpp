/*
 * Writes JSON with invalid UTF-8 replaced rather than thrown, writes under a byte cap by throwing
 * out of the library's serializer from a custom output adapter, and parses with a duplicate-key
 * check on top of parse_json_limited's depth guard. The duplicate check keeps one key set per open
 * object, so the same key in sibling or nested objects is allowed.
 */
#include "utils/json_util.hpp"

#include <fmt/format.h>

#include <memory>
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

// Thrown only by BoundedOutput to unwind the serializer at the limit, and caught in
// dump_json_bounded.
struct LimitReached {};

// The serializer's output, cut off at a byte limit.
class BoundedOutput final : public nlohmann::detail::output_adapter_protocol<char> {
  public:
    BoundedOutput(std::string& out, std::size_t max) : out_(out), max_(max) {}
    void write_character(char c) override {
        if (out_.size() >= max_) throw LimitReached{};
        out_.push_back(c);
    }
    void write_characters(const char* s, std::size_t length) override {
        // Written as a subtraction so that size plus length cannot overflow. out_ never grows past
        // max_, so the difference never wraps. Example: max 10, size 8 and length 3 give 3 > 2 and
        // throw, while length 2 fills exactly to the limit.
        if (length > max_ - out_.size()) throw LimitReached{};
        out_.append(s, length);
    }

  private:
    std::string& out_;
    std::size_t max_;
};

}  // namespace

std::optional<std::string> dump_json_bounded(const json& value, int indent, std::size_t max_bytes) {
    std::string out;
    try {
        nlohmann::detail::serializer<json> s(std::make_shared<BoundedOutput>(out, max_bytes), ' ',
                                             json::error_handler_t::replace);
        // A negative indent means compact output; 0 or more means pretty-printed with that many
        // spaces.
        s.dump(value, indent >= 0, false, indent >= 0 ? static_cast<unsigned>(indent) : 0u);
    } catch (const LimitReached&) {
        return std::nullopt;
    }
    return out;
}

namespace detail {
std::string nesting_message(std::size_t max_depth) {
    return fmt::format("nesting too deep: more than {} levels of arrays and objects", max_depth);
}
}  // namespace detail

namespace {
template <typename J>
std::expected<J, std::string> parse_strict(std::string_view text, std::size_t max_depth) {
    std::vector<std::set<std::string>> keys;
    std::string duplicate;
    auto cb = [&](int /*depth*/, typename J::parse_event_t event, J& parsed) {
        switch (event) {
            case J::parse_event_t::object_start:
                keys.emplace_back();
                break;
            case J::parse_event_t::object_end:
                if (!keys.empty()) keys.pop_back();
                break;
            case J::parse_event_t::key:
                // Only the first duplicate is kept for the message. Parsing carries on and keeps
                // every value, since the callback always returns true.
                if (!keys.empty() &&
                    !keys.back().insert(parsed.template get<std::string>()).second &&
                    duplicate.empty()) {
                    duplicate = parsed.template get<std::string>();
                }
                break;
            default:
                break;
        }
        return true;
    };
    auto value = parse_json_limited<J>(text, max_depth, cb);
    // A parse error takes precedence over a duplicate. Example: {"a":1,"b":{"a":2},"a":3} accepts
    // the nested a but fails on the third key with duplicate field `a`.
    if (value && !duplicate.empty()) return std::unexpected("duplicate field `" + duplicate + "`");
    return value;
}
}  // namespace

std::expected<json, std::string> parse_json_strict(std::string_view text, std::size_t max_depth) {
    return parse_strict<json>(text, max_depth);
}
std::expected<ordered_json, std::string> parse_ordered_json_strict(std::string_view text,
                                                                   std::size_t max_depth) {
    return parse_strict<ordered_json>(text, max_depth);
}

}  // namespace zorvik
