// auth.json (and the sign-in exchange answer, which has the same form): an accepted session
// writes back to a text that reads to the same session; its expiry is read as the session
// check reads it.
#include <string>

#include "fuzz_support.hpp"
#include "types/auth.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    fuzz::check_round_trip(input, parse_auth_state, serialize_auth_state, "auth.json round-trips");

    auto state = parse_auth_state(input);
    if (!state) return 0;
    const std::string& expiry = state->expires_at;
    auto when = parse_rfc3339(expiry);
    // "Z" and "+00:00" name the same instant.
    if (when && (expiry.ends_with('Z') || expiry.ends_with('z'))) {
        auto offset = parse_rfc3339(expiry.substr(0, expiry.size() - 1) + "+00:00");
        check(offset == when, "Z and +00:00 are the same instant", expiry);
    }
    return 0;
}
