// A publisher's SHA-256 list ("<hex>  <name>" or "<hex> *<name>" lines, or one bare digest)
// and the file name looked up in it. Input: the name, a NUL, the list.
#include <optional>
#include <string>

#include "fuzz_support.hpp"
#include "utils/download.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

namespace {

bool hex64(std::string_view s) {
    if (s.size() != 64) return false;
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The rule stated line by line: the first line naming exactly this file decides; a list that
// names no file and holds one digest gives that digest; anything else gives none.
std::optional<std::string> expected_digest(std::string_view list, std::string_view name) {
    std::optional<std::string> bare;
    int bare_lines = 0, named_lines = 0;
    for (auto raw : fuzz::split(list, '\n')) {
        std::string_view line = trim(raw);
        auto blank = line.find_first_of(" \t");
        std::string_view digest = line.substr(0, blank);
        if (!hex64(digest)) continue;
        if (blank == std::string_view::npos) {
            bare = lower(digest);
            ++bare_lines;
            continue;
        }
        ++named_lines;
        std::string_view named = trim(line.substr(blank));
        if (named.starts_with('*')) named.remove_prefix(1);
        if (named == name) return lower(digest);
    }
    if (bare_lines == 1 && named_lines == 0) return bare;
    return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    auto nul = input.find('\0');
    std::string_view name = input.substr(0, nul);
    std::string_view list = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    auto digest = find_sha256(list, name);
    if (digest) {
        check(hex64(*digest) && lower(*digest) == *digest, "a digest is 64 lower-case hex digits", *digest);
    }
    check(digest == expected_digest(list, name), "the digest is the one the list gives for the file",
          digest.value_or("(none)"));
    return 0;
}
