// auth.json (and the sign-in exchange answer, which has the same form): an accepted session
// writes back to a text that reads to the same session.
#include "fuzz_support.hpp"
#include "types/auth.hpp"

using namespace zorvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_round_trip(fuzz::text_of(data, size), parse_auth_state, serialize_auth_state,
                           "auth.json round-trips");
    return 0;
}
