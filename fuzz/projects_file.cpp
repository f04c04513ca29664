// projects.json as read back from disk: whatever the reader accepts, the writer writes in a
// form that reads back to the same records, and writing is stable.
#include <string>

#include "fuzz_support.hpp"
#include "types/project.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = parse_projects_file(fuzz::text_of(data, size));
    if (!file) return 0;
    std::string text = serialize_projects_file(*file);
    auto again = parse_projects_file(text);
    check(again.has_value(), "a written projects.json reads back", text);
    check(*again == *file, "projects.json round-trips", text);
    check(serialize_projects_file(*again) == text, "writing projects.json is stable", text);
    return 0;
}
