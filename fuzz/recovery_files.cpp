// Recovery files: the page's file name (which becomes "<name>.json" in the recovery folder)
// and the stored document. Input: the name, a NUL byte, the file's text.
#include <filesystem>
#include <string>

#include "commands/recovery.hpp"
#include "fuzz_support.hpp"
#include "utils/json_util.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

namespace {

bool plain_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.';
}

// An accepted name is one plain component of the recovery folder, never a way out of it.
void check_name(std::string_view name) {
    if (!validate_filename(name)) return;
    check(!name.empty() && name.size() <= 100, "accepted names are 1 to 100 bytes", name);
    for (char c : name) check(plain_char(c), "accepted names hold plain characters only", name);
    check(name.front() != '.', "accepted names do not start with a dot", name);
    check(name.find('.') == name.rfind('.'), "accepted names have at most one dot", name);
    std::filesystem::path file(std::string(name) + ".json");
    check(file.filename() == file && !file.has_parent_path(), "the file stays in the folder", name);
}

// A stored document that loads saves back to a text that loads to the same document.
void check_document(std::string_view text) {
    if (!is_valid_utf8(text)) return;  // the file reader refuses it before parsing
    auto value = parse_json_limited<json>(text, kFreeJsonDepth,
                                          [](int, json::parse_event_t, json&) { return true; });
    if (!value) return;
    auto saved = dump_json_bounded(*value, 2, RECOVERY_MAX_BYTES);
    if (!saved) return;  // refused as too large
    auto again = parse_json_limited<json>(*saved, kFreeJsonDepth,
                                          [](int, json::parse_event_t, json&) { return true; });
    check(again.has_value(), "saved recovery data loads", *saved);
    check(*again == *value, "recovery data round-trips", *saved);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    auto nul = input.find('\0');
    check_name(input.substr(0, nul));
    if (nul != std::string_view::npos) check_document(input.substr(nul + 1));
    return 0;
}
