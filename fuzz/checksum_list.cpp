// A publisher's SHA-256 list ("<hex>  <name>" or "<hex> *<name>" lines, or one bare digest)
// and the file name looked up in it. Input: the name, a NUL, the list.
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
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')))
            return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return out;
}

// The line the digest was taken from: one naming exactly this file ("<hex>", blanks, an
// optional "*", the name), or a bare digest alone on its line.
bool taken_from_a_fitting_line(std::string_view list, std::string_view name,
                               std::string_view digest) {
    for (auto raw : fuzz::split(list, '\n')) {
        std::string_view line = trim(raw);
        if (line.size() < 64 || lower(line.substr(0, 64)) != digest) continue;
        std::string_view rest = line.substr(64);
        if (rest.empty()) return true;
        if (rest.front() != ' ' && rest.front() != '\t') continue;
        rest = trim(rest);
        if (rest.starts_with('*')) rest.remove_prefix(1);
        if (rest == name) return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);
    auto nul = input.find('\0');
    std::string_view name = input.substr(0, nul);
    std::string_view list =
        nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

    auto digest = find_sha256(list, name);
    if (digest) {
        check(hex64(*digest) && lower(*digest) == *digest, "a digest is 64 lower-case hex digits",
              *digest);
        check(taken_from_a_fitting_line(list, name, *digest),
              "a digest never comes from another file's line", *digest);
    }

    // A list that names the file in the published form always gives a digest for it.
    bool listable = !name.empty() && trim(name) == name && !name.starts_with('*') &&
                    name.find('\n') == std::string_view::npos;
    if (listable) {
        const std::string added(64, 'c');
        auto with_line =
            find_sha256(std::string(list) + "\n" + added + "  " + std::string(name), name);
        check(with_line && (*with_line == added || with_line == digest),
              "a line naming the file is found", with_line.value_or("(none)"));
    }
    return 0;
}
