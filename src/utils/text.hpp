// Text helpers: lossy UTF-8 decoding, trimming, quoting, number parsing.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// Valid UTF-8 unchanged; every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

std::string_view trim(std::string_view text);

// How quote_escaped writes the control characters that have no short escape of their own.
enum class QuoteStyle {
    Debug,  // Rust's debug form: \0, then \u{7f} (hex, no padding); \b and \f as \u{8}, \u{c}
    Toml,   // a TOML basic string: \b and \f, then \u007F (four upper-case digits); NUL as \u0000
};
// `text` in double quotes with " and \ escaped, \t \n \r as such, and every other control
// character (below U+0020, and DEL) escaped in `style`. Other bytes pass unchanged.
std::string quote_escaped(std::string_view text, QuoteStyle style);

// Standard Base64 (RFC 4648, "+/", padded to a multiple of 4): the decoded length, or nothing
// for text that is not in that form.
std::optional<std::size_t> base64_decoded_size(std::string_view text);
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text);
std::string base64_encode(std::string_view bytes);

// Decimal with an optional leading "+" (and "-" for the signed form).
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::int32_t> parse_i32(std::string_view text);

// A fresh UUID version 4, lower-case hyphenated.
std::string new_uuid_v4();
bool is_uuid(std::string_view text);

// One lower-case DNS label: 1 to 63 of a-z, 0-9 and "-", not starting or ending with "-".
bool is_dns_label(std::string_view text);

// RFC 3339 in UTC with fractional seconds ("2026-12-15T12:00:00.123456789Z"), and a parser
// that accepts any offset.
std::string rfc3339_now();
std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text);

}  // namespace zorvik
