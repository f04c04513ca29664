/*
 * Writes an array of byte values as JSON by copying prebuilt digit texts, and falls back to
 * dump_json for any other payload.
 */
#include "utils/byte_json.hpp"

#include <array>
#include <cstring>

#include "utils/json_util.hpp"

namespace zorvik {

namespace {

struct NumberText {
    std::array<char, 4> text;  // the digits followed by ","
    std::uint8_t size;
};

// Each entry holds the decimal digits, with no leading zeros, followed by a comma; size counts
// only the digits. For example, 7 gives "7," with size 1, and 255 gives "255," with size 3.
constexpr std::array<NumberText, 256> make_table() {
    std::array<NumberText, 256> t{};
    for (int i = 0; i < 256; ++i) {
        std::array<char, 4> digits{};
        std::uint8_t n = 0;
        if (i >= 100) digits[n++] = static_cast<char>('0' + i / 100);
        if (i >= 10) digits[n++] = static_cast<char>('0' + i / 10 % 10);
        digits[n++] = static_cast<char>('0' + i % 10);
        digits[n] = ',';
        t[static_cast<std::size_t>(i)] = {digits, n};
    }
    return t;
}

constexpr std::array<NumberText, 256> kNumbers = make_table();

}  // namespace

std::string dump_event_payload(const nlohmann::json& payload) {
    if (!payload.is_array() || payload.empty()) return dump_json(payload);
    const auto& arr = payload.get_ref<const nlohmann::json::array_t&>();
    // Each element takes at most four bytes (three digits and a comma), plus the two brackets. The
    // string is cut to the length actually written at the end.
    std::string out(arr.size() * 4 + 2, '\0');
    char* p = out.data();
    *p++ = '[';
    for (const auto& v : arr) {
        const auto* n = v.get_ptr<const nlohmann::json::number_unsigned_t*>();
        // A signed, fractional or larger element abandons the fast path, and the whole payload
        // goes to dump_json instead.
        if (!n || *n > 255) return dump_json(payload);
        const NumberText& t = kNumbers[*n];
        std::memcpy(p, t.text.data(),
                    4);  // the comma comes along; the next number overwrites what follows
        p += t.size + 1;
    }
    // The comma after the last number becomes the bracket, so [7,42] is first written as "[7,42,"
    // and ends as "[7,42]".
    p[-1] = ']';
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

}  // namespace zorvik
