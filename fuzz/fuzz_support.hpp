// Shared by the fuzz targets: property checks that fail loudly under libFuzzer and in the
// corpus replay alike, and the splitting of one input into several fields.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "utils/log.hpp"

namespace zorvik::fuzz {

[[noreturn]] inline void fail(const char* property, std::string_view detail = {}) {
    std::fprintf(stderr, "property violated: %s\n", property);
    if (!detail.empty()) {
        int shown = static_cast<int>(std::min<std::size_t>(detail.size(), 4000));
        std::fprintf(stderr, "  %.*s\n", shown, detail.data());
    }
    std::abort();  // libFuzzer keeps the input as a crash; the replay test fails
}

inline void check(bool ok, const char* property, std::string_view detail = {}) {
    if (!ok) fail(property, detail);
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Splits at every `sep`; n separators give n + 1 fields.
inline std::vector<std::string_view> split(std::string_view text, char sep) {
    std::vector<std::string_view> out;
    for (;;) {
        auto at = text.find(sep);
        out.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return out;
        text.remove_prefix(at + 1);
    }
}

// A stored file's reader and writer: whatever the reader accepts, the writer writes as a text
// that reads back to the same value, and writing that again gives the same text. `read`
// gives something testable and dereferenceable (std::expected, std::optional).
template <typename Read, typename Write>
void check_round_trip(std::string_view input, Read read, Write write, const char* what) {
    auto value = read(input);
    if (!value) return;
    auto text = write(*value);
    auto again = read(text);
    if (!again) fail(what, "the written text does not read back");
    if (!(*again == *value)) fail(what, "the written text reads as another value");
    if (write(*again) != text) fail(what, "writing is not stable");
}

// The parsers log their refusals; millions of runs must not write millions of lines.
inline void quiet_logs() {
    static const bool done = [] {
        log::init(log::Options{.file = {}, .max_file_bytes = 0, .to_stdout = false});
        return true;
    }();
    (void)done;
}

}  // namespace zorvik::fuzz
