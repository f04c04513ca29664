// The agent's output during a chat turn: each line that is not blank reaches the page as
// {"session_id", "line"} exactly as it was split. Input: chunk sizes, a NUL, the stream.
#include <string>

#include "fuzz_support.hpp"
#include "line_streams.hpp"
#include "utils/byte_json.hpp"
#include "utils/json_util.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    auto nul = input.find('\0');
    std::string_view sizes =
        nul == std::string_view::npos ? std::string_view() : input.substr(0, nul);
    std::string_view stream = nul == std::string_view::npos ? input : input.substr(nul + 1);

    for (auto& line : fuzz::check_lines(stream, sizes)) {
        if (trim(line).empty()) continue;
        std::string text = dump_event_payload(json{{"session_id", "s-1"}, {"line", line}});
        auto back = parse_json_strict(text);
        check(back && (*back)["line"] == line, "the page receives the line unchanged", text);
    }
    return 0;
}
