// auth.json (and the sign-in exchange answer, which has the same form): an accepted session
// writes back to a text that reads to the same session.
#include <string>

#include "fuzz_support.hpp"
#include "types/auth.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto state = parse_auth_state(fuzz::text_of(data, size));
    if (!state) return 0;
    std::string text = serialize_auth_state(*state);
    auto again = parse_auth_state(text);
    check(again.has_value(), "a written auth.json reads back", text);
    check(*again == *state, "auth.json round-trips", text);
    check(serialize_auth_state(*again) == text, "writing auth.json is stable", text);
    return 0;
}
