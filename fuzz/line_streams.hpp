// Lines of a child's output stream as the readers split them, and the properties every
// split must have whatever the pipe's chunk boundaries were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace zorvik::fuzz {

// `bytes` fed in chunks whose sizes cycle through `sizes` (all at once when empty).
inline std::vector<std::string> split_lines(std::string_view bytes, std::string_view sizes) {
    std::vector<std::string> lines;
    LineSplitter splitter([&](std::string line) { lines.push_back(std::move(line)); });
    std::size_t turn = 0;
    while (!bytes.empty()) {
        std::size_t n = sizes.empty()
                            ? bytes.size()
                            : 1 + static_cast<unsigned char>(sizes[turn++ % sizes.size()]) % 64;
        n = std::min(n, bytes.size());
        splitter.feed(bytes.substr(0, n));
        bytes.remove_prefix(n);
    }
    splitter.flush();
    return lines;
}

// The lines, however the stream arrived: one per "\n" (a last one without it too), one "\r"
// before the end dropped, each decoded lossily on its own.
inline std::vector<std::string> check_lines(std::string_view bytes, std::string_view sizes) {
    auto lines = split_lines(bytes, sizes);
    check(lines == split_lines(bytes, {}), "chunk boundaries do not change the lines");
    std::vector<std::string> expected;
    for (auto piece : split(bytes, '\n')) {
        if (!piece.empty() && piece.back() == '\r') piece.remove_suffix(1);
        expected.push_back(utf8_lossy(piece));
    }
    if (!bytes.empty() && bytes.back() == '\n') expected.pop_back();
    if (bytes.empty()) expected.clear();
    check(lines == expected, "one line per line break, decoded");
    for (const auto& line : lines) {
        check(is_valid_utf8(line) && line.find('\n') == std::string::npos,
              "a line is one UTF-8 line");
    }
    return lines;
}

}  // namespace zorvik::fuzz
