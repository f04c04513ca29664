// preferences.json, read as the preferences command reads it: an accepted file writes back
// to a text that reads to the same preferences.
#include <string>

#include "fuzz_support.hpp"
#include "types/preferences.hpp"
#include "utils/json_util.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

namespace {
std::expected<AppPreferences, std::string> read_preferences(std::string_view text) {
    if (!is_valid_utf8(text)) return std::unexpected(std::string("not UTF-8"));
    auto parsed = parse_json_strict(text, kRecordJsonDepth);
    if (!parsed) return std::unexpected(parsed.error());
    return preferences_from_json(*parsed);
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto prefs = read_preferences(fuzz::text_of(data, size));
    if (!prefs) return 0;
    std::string text = dump_json(preferences_to_json(*prefs), 2);
    auto again = read_preferences(text);
    check(again.has_value(), "written preferences read back", text);
    check(*again == *prefs, "preferences round-trip", text);
    return 0;
}
