// JSON reading and writing rules shared by every stored file and payload.
#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace zorvik {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Nesting limits of the parsers: the app's own small records (projects.json, preferences,
// auth.json, setup status) need a handful of levels; free-form data (bridge messages, recovery
// data, service answers) gets a generous fixed bound. Without one, each level costs memory and
// a file of "[[[[..." costs gigabytes.
inline constexpr std::size_t kRecordJsonDepth = 16;
inline constexpr std::size_t kFreeJsonDepth = 512;

// Compact or pretty (indent > 0) text; invalid UTF-8 is replaced, never thrown.
std::string dump_json(const json& value, int indent = -1);
std::string dump_json(const ordered_json& value, int indent = -1);

// A value already written as JSON text (a large answer kept serialised between calls), which
// a reply's envelope takes as it is instead of writing it again. Copies share the one text.
class PreparedJson {
  public:
    // `text` is one JSON value as dump_json wrote it.
    explicit PreparedJson(std::string text)
        : text_(std::make_shared<const std::string>(std::move(text))) {}
    std::string_view text() const { return *text_; }
    // The value the text holds.
    json parse() const { return json::parse(*text_); }

  private:
    std::shared_ptr<const std::string> text_;
};

// As dump_json, but gives up (nullopt) as soon as the text would pass `max_bytes`, so a
// deeply nested value never costs more than the limit to measure.
std::optional<std::string> dump_json_bounded(const json& value, int indent, std::size_t max_bytes);

// Parses text, refusing a key given twice in one object and nesting deeper than `max_depth`
// containers. Error: the parser's message.
std::expected<json, std::string> parse_json_strict(std::string_view text,
                                                   std::size_t max_depth = kFreeJsonDepth);
std::expected<ordered_json, std::string> parse_ordered_json_strict(
    std::string_view text, std::size_t max_depth = kFreeJsonDepth);

namespace detail {
struct NestingTooDeep {
    std::size_t max_depth;
};
std::string nesting_message(std::size_t max_depth);
}  // namespace detail

// Parses with `callback` (nlohmann's parser callback), stopping at the first container that
// opens deeper than `max_depth`: the cost of a hostile text ends there.
template <typename J, typename Callback>
std::expected<J, std::string> parse_json_limited(std::string_view text, std::size_t max_depth,
                                                 Callback&& callback) {
    auto guarded = [&](int depth, typename J::parse_event_t event, J& parsed) {
        if ((event == J::parse_event_t::object_start || event == J::parse_event_t::array_start) &&
            static_cast<std::size_t>(depth) >= max_depth) {
            throw detail::NestingTooDeep{max_depth};
        }
        return callback(depth, event, parsed);
    };
    try {
        return J::parse(text.begin(), text.end(), guarded);
    } catch (const typename J::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (const detail::NestingTooDeep& e) {
        return std::unexpected(detail::nesting_message(e.max_depth));
    }
}

}  // namespace zorvik
