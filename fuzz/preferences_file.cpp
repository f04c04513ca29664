// preferences.json, read as the preferences command reads it (UTF-8 text, strict JSON, the
// record's reader): accepted preferences write back to a text that reads the same.
#include <string>

#include "fuzz_support.hpp"
#include "types/preferences.hpp"
#include "utils/json_util.hpp"
#include "utils/text.hpp"

using namespace zorvik;

namespace {

std::expected<AppPreferences, std::string> read_preferences(std::string_view text) {
    if (!is_valid_utf8(text)) return std::unexpected(std::string("not UTF-8"));
    auto parsed = parse_json_strict(text, kRecordJsonDepth);
    if (!parsed) return std::unexpected(parsed.error());
    return preferences_from_json(*parsed);
}

std::string write_preferences(const AppPreferences& p) {
    return dump_json(preferences_to_json(p), 2);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_round_trip(fuzz::text_of(data, size), read_preferences, write_preferences,
                           "preferences round-trip");
    return 0;
}
