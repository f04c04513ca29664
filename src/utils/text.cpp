/*
 * Implements the text helpers. A lead-byte classifier drives both UTF-8 validation and lossy
 * decoding, followed by escaping for quoted strings, strict decimal and RFC 3339 parsing, UUIDs
 * through libuuid, and Base64 built on one 256-entry decode table.
 */
#include "utils/text.hpp"

#include <fmt/format.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdio>
#include <ctime>

namespace zorvik {

namespace {
// What a lead byte announces: the sequence length (0: not a lead byte) and the allowed range
// of the second byte (narrowed to rule out overlong forms and surrogates).
struct Lead {
    std::size_t length;
    // The full continuation range by default; only the E0, ED, F0 and F4 cases narrow it.
    unsigned char lo = 0x80, hi = 0xBF;
};

// C0 and C1 could only start overlong two-byte forms, and F5 and above would pass U+10FFFF, so
// they return 0, as bare continuation bytes 0x80-0xBF do. E0 and F0 raise the floor to rule out
// overlong forms, ED caps below the surrogates, and F4 caps at U+10FFFF.
Lead lead_of(unsigned char c) {
    if (c < 0x80) return {1};
    if (c >= 0xC2 && c <= 0xDF) return {2};
    if (c == 0xE0) return {3, 0xA0};
    if (c >= 0xE1 && c <= 0xEC) return {3};
    if (c == 0xED) return {3, 0x80, 0x9F};
    if (c >= 0xEE && c <= 0xEF) return {3};
    if (c == 0xF0) return {4, 0x90};
    if (c >= 0xF1 && c <= 0xF3) return {4};
    if (c == 0xF4) return {4, 0x80, 0x8F};
    return {0};
}

// How many bytes at s[i] continue the sequence its lead byte announces.
std::size_t matched(std::string_view s, std::size_t i, const Lead& lead) {
    // Starts at 1 because the lead byte already matched; the count stops at the first byte out of
    // range or at the end of s, so a sequence cut off by the end gives less than lead.length.
    std::size_t k = 1;
    while (k < lead.length && i + k < s.size()) {
        auto x = static_cast<unsigned char>(s[i + k]);
        if (k == 1 ? (x < lead.lo || x > lead.hi) : (x < 0x80 || x > 0xBF)) break;
        ++k;
    }
    return k;
}

// Length of the valid UTF-8 sequence at s[i], or 0 when invalid.
std::size_t valid_sequence(std::string_view s, std::size_t i) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    // ASCII needs no continuation check, and 0 passes through as the invalid marker.
    if (lead.length <= 1) return lead.length;
    return matched(s, i, lead) == lead.length ? lead.length : 0;
}

// Bytes of a maximal invalid prefix, as the replacement rule counts them: a truncated but
// otherwise valid lead sequence is one replacement.
std::size_t invalid_run(std::string_view s, std::size_t i) {
    Lead lead = lead_of(static_cast<unsigned char>(s[i]));
    // E2 82 followed by "A" gives 2: both bytes become one U+FFFD, and "A" is kept. A lone 0x80
    // gives 1.
    return lead.length == 0 ? 1 : matched(s, i, lead);
}
}  // namespace

bool is_valid_utf8(std::string_view bytes) {
    // Empty input is valid.
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t n = valid_sequence(bytes, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool is_dns_label(std::string_view text) {
    if (text.empty() || text.size() > 63 || text.front() == '-' || text.back() == '-') return false;
    return std::ranges::all_of(
        text, [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
}

std::string utf8_lossy(std::string_view bytes) {
    std::size_t i = 0;
    // Fast path: ASCII and valid text are copied once.
    while (i < bytes.size()) {
        std::size_t n = valid_sequence(bytes, i);
        if (n == 0) break;
        i += n;
    }
    if (i == bytes.size()) return std::string(bytes);
    // From the first bad byte on, the output is rebuilt: valid sequences are copied, and each
    // invalid run becomes the three bytes of U+FFFD.
    std::string out(bytes.substr(0, i));
    out.reserve(bytes.size() + 8);
    while (i < bytes.size()) {
        std::size_t n = valid_sequence(bytes, i);
        if (n) {
            out.append(bytes.substr(i, n));
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // ED A0 is two replacements: A0 lies above ED's cap of 9F, so the run is 1, and A0 is
            // then a byte with no lead of its own.
            i += invalid_run(bytes, i);
        }
    }
    return out;
}

// ASCII whitespace only; the result views the caller's text, so it lives only as long as that
// text.
std::string_view trim(std::string_view text) {
    auto ws = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && ws(text.front())) text.remove_prefix(1);
    while (!text.empty() && ws(text.back())) text.remove_suffix(1);
    return text;
}

std::string quote_escaped(std::string_view text, QuoteStyle style) {
    bool toml = style == QuoteStyle::Toml;
    std::string out;
    out.reserve(text.size() + 2);
    out.push_back('"');
    // Iterating as unsigned char keeps bytes 0x80 and above from reading as below 0x20, so they
    // pass unchanged.
    for (unsigned char c : text) {
        const char* escape = nullptr;
        switch (c) {
            case '"':
                escape = "\\\"";
                break;
            case '\\':
                escape = "\\\\";
                break;
            case '\t':
                escape = "\\t";
                break;
            case '\n':
                escape = "\\n";
                break;
            case '\r':
                escape = "\\r";
                break;
            case '\b':
                // A null escape falls through to the numeric form below: \b and \f in Debug, and
                // NUL in Toml.
                escape = toml ? "\\b" : nullptr;
                break;
            case '\f':
                escape = toml ? "\\f" : nullptr;
                break;
            case '\0':
                escape = toml ? nullptr : "\\0";
                break;
            default:
                break;
        }
        if (escape) {
            out += escape;
        } else if (c < 0x20 || c == 0x7f) {
            out += toml ? fmt::format("\\u{:04X}", c) : fmt::format("\\u{{{:x}}}", c);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    out.push_back('"');
    return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    // A second sign is refused, so "++5" gives nothing. from_chars must also consume every byte,
    // so "12a" and values above 4294967295 give nothing.
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    std::uint32_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    return v;
}

std::optional<std::int32_t> parse_i32(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
    // Parsed in 64 bits so the magnitude of INT32_MIN fits before negation. "-2147483648" becomes
    // 2147483648, then INT32_MIN, and passes; "2147483648" alone fails the range check.
    std::int64_t v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size()) return std::nullopt;
    if (negative) v = -v;
    if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
    return static_cast<std::int32_t>(v);
}

std::string new_uuid_v4() {
    uuid_t id;
    uuid_generate_random(id);
    // 36 characters plus the terminator that uuid_unparse_lower writes.
    char text[37];
    uuid_unparse_lower(id, text);
    return text;
}

// Checks only the layout; either case of hex is accepted, and any version digit.
bool is_uuid(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    return true;
}

std::string rfc3339_now() {
    auto now = std::chrono::system_clock::now();
    auto secs = std::chrono::time_point_cast<std::chrono::seconds>(now);
    // The part of the second below the whole second, printed as nine zero-padded digits.
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(now - secs).count();
    std::time_t t = std::chrono::system_clock::to_time_t(secs);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:09}Z", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanos);
}

std::optional<std::chrono::system_clock::time_point> parse_rfc3339(std::string_view text) {
    // YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)
    auto digits = [&](std::size_t pos, std::size_t n) -> std::optional<int> {
        if (pos + n > text.size()) return std::nullopt;
        int v = 0;
        for (std::size_t i = pos; i < pos + n; ++i) {
            if (text[i] < '0' || text[i] > '9') return std::nullopt;
            v = v * 10 + (text[i] - '0');
        }
        return v;
    };
    // 20 is the shortest form: nineteen characters of date and time plus "Z".
    if (text.size() < 20) return std::nullopt;
    auto y = digits(0, 4), mo = digits(5, 2), d = digits(8, 2), h = digits(11, 2),
         mi = digits(14, 2), s = digits(17, 2);
    if (!y || !mo || !d || !h || !mi || !s || text[4] != '-' || text[7] != '-' ||
        (text[10] != 'T' && text[10] != 't' && text[10] != ' ') || text[13] != ':' ||
        text[16] != ':') {
        return std::nullopt;
    }
    // Seconds up to 60 allow a leap second; days past the end of a month are left to ymd.ok()
    // below.
    if (*mo < 1 || *mo > 12 || *d < 1 || *d > 31 || *h > 23 || *mi > 59 || *s > 60)
        return std::nullopt;
    std::size_t pos = 19;
    std::int64_t nanos = 0;
    if (pos < text.size() && text[pos] == '.') {
        ++pos;
        std::size_t start = pos;
        std::int64_t scale = 100000000;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
            // ".5" adds 5 times 100000000, giving 500000000 ns; digits past the ninth meet a scale
            // of 0 and are read but ignored.
            if (scale > 0) nanos += (text[pos] - '0') * scale;
            scale /= 10;
            ++pos;
        }
        if (pos == start) return std::nullopt;
    }
    // A zone is required: "Z" or a numeric offset.
    if (pos >= text.size()) return std::nullopt;
    int offset_minutes = 0;
    if (text[pos] == 'Z' || text[pos] == 'z') {
        ++pos;
    } else if (text[pos] == '+' || text[pos] == '-') {
        // digits() fails unless both pairs lie inside text. "+05:30" gives 330 minutes, which is
        // subtracted below, so local 12:00 becomes 06:30 UTC.
        auto oh = digits(pos + 1, 2), om = digits(pos + 4, 2);
        if (!oh || !om || pos + 3 >= text.size() || text[pos + 3] != ':') return std::nullopt;
        offset_minutes = (*oh * 60 + *om) * (text[pos] == '-' ? -1 : 1);
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size()) return std::nullopt;
    using namespace std::chrono;
    auto ymd = year{*y} / month{static_cast<unsigned>(*mo)} / day{static_cast<unsigned>(*d)};
    if (!ymd.ok()) return std::nullopt;
    // In whole seconds first: the clock counts nanoseconds in 64 bits, which end in 2262, and
    // an expiry in year 9999 must read as "later than now", not wrap into the past.
    using Point = system_clock::time_point;
    auto secs = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*s} - minutes{offset_minutes};
    // Out-of-range instants clamp to the clock's ends instead of overflowing.
    if (secs >= floor<seconds>(Point::max())) return Point::max();
    if (secs <= ceil<seconds>(Point::min())) return Point::min();
    return time_point_cast<system_clock::duration>(secs) +
           duration_cast<system_clock::duration>(nanoseconds{nanos});
}

namespace {

// The value of a Base64 digit, or -1.
constexpr std::array<std::int8_t, 256> kBase64Values = [] {
    // Every byte outside the 64 digits, "=" included, maps to -1.
    std::array<std::int8_t, 256> t{};
    t.fill(-1);
    constexpr std::string_view digits =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < digits.size(); ++i)
        t[static_cast<unsigned char>(digits[i])] = static_cast<std::int8_t>(i);
    return t;
}();

std::int8_t base64_value(char c) { return kBase64Values[static_cast<unsigned char>(c)]; }

}  // namespace

std::optional<std::size_t> base64_decoded_size(std::string_view text) {
    // Only the characters before the padding are checked. Twelve characters ending in one "=" give
    // 12 / 4 * 3 - 1 = 8 bytes, and empty text gives 0.
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t pad = 0;
    if (!text.empty() && text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
    for (std::size_t i = 0; i < text.size() - pad; ++i) {
        if (base64_value(text[i]) < 0) return std::nullopt;
    }
    return text.size() / 4 * 3 - pad;
}

std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
    auto size = base64_decoded_size(text);
    if (!size) return std::nullopt;
    std::vector<std::uint8_t> out(*size);
    std::size_t o = 0;
    for (std::size_t i = 0; i < text.size(); i += 4) {
        std::uint32_t v = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            char c = text[i + k];
            // "=" counts as zero bits, so each quartet still fills 24 bits.
            v = (v << 6) | (c == '=' ? 0u : static_cast<std::uint32_t>(base64_value(c)));
        }
        // Writing stops at the decoded size, so the zero bytes that padding stands for are never
        // stored.
        for (int shift = 16; shift >= 0 && o < out.size(); shift -= 8)
            out[o++] = static_cast<std::uint8_t>((v >> shift) & 0xFF);
    }
    return out;
}

namespace {

void append_base64(std::string& out, std::string_view bytes) {
    static constexpr char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t at = out.size();
    // Pre-filled with "=", so the padding is already in place. Four input bytes take (4 + 2) / 3 *
    // 4 = 8 characters.
    out.resize(at + (bytes.size() + 2) / 3 * 4, '=');
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    char* o = out.data() + at;
    std::size_t i = 0, n = bytes.size();
    for (; i + 3 <= n; i += 3) {
        std::uint32_t v =
            (std::uint32_t{in[i]} << 16) | (std::uint32_t{in[i + 1]} << 8) | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    // One leftover byte writes two digits and leaves "==". Two leftover bytes write three digits
    // and leave one "=".
    if (i < n) {
        std::uint32_t v = std::uint32_t{in[i]} << 16;
        if (i + 1 < n) v |= std::uint32_t{in[i + 1]} << 8;
        o[0] = kAlphabet[v >> 18];
        o[1] = kAlphabet[(v >> 12) & 63];
        if (i + 1 < n) o[2] = kAlphabet[(v >> 6) & 63];
    }
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
    std::string out;
    append_base64(out, bytes);
    return out;
}

}  // namespace zorvik
