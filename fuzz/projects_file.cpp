// projects.json as read back from disk: whatever the reader accepts, the writer writes in a
// form that reads back to the same records (members of a later build included), and writing is
// stable.
#include "fuzz_support.hpp"
#include "types/project.hpp"

using namespace zorvik;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::check_round_trip(fuzz::text_of(data, size), parse_projects_file, serialize_projects_file,
                           "projects.json round-trips");
    return 0;
}
