// setup-status.json: the flags read write back to a text that reads to the same flags (a
// file the reader refuses reads as no tool verified, which writes back as "{}").
#include <optional>

#include "commands/setup.hpp"
#include "fuzz_support.hpp"

using namespace zorvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto read = [](std::string_view text) {
        return std::optional(setup::parse_setup_status(text));
    };
    fuzz::check_round_trip(fuzz::text_of(data, size), read, setup::serialize_setup_status,
                           "setup status round-trips");
    return 0;
}
