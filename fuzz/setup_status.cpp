// setup-status.json: what is read writes back to the same flags; a key read as verified
// stays verified.
#include <string>

#include "commands/setup.hpp"
#include "fuzz_support.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto status = setup::parse_setup_status(fuzz::text_of(data, size));
    std::string text = setup::serialize_setup_status(status);
    auto again = setup::parse_setup_status(text);
    check(again == status, "setup status round-trips", text);
    for (const auto& [key, verified] : status)
        check(setup::is_tool_verified(again, key) == verified, "verified flags survive a write", key);
    return 0;
}
