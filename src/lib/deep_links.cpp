#include "lib/deep_links.hpp"

#include "types/errors.hpp"
#include "utils/log.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kTarget = "zorvik_lib";
constexpr std::string_view kPrefix = "zorvik://";

// A URL scheme starts with a letter, then letters, digits, "+", "-" or ".".
bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string link_list(const std::vector<std::string>& links) {
    std::string out = "[";
    for (std::size_t i = 0; i < links.size(); ++i) {
        if (i) out += ", ";
        out += debug_quote(redact_link(links[i]));
    }
    return out + "]";
}

// A query key as the interface's URL parser reads it: "+" is a blank, "%XX" a byte. So
// "c%6Fde" is the code as well and must be redacted like it.
std::string decoded_key(std::string_view key) {
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '+') {
            out.push_back(' ');
        } else if (key[i] == '%' && i + 2 < key.size() && hex(key[i + 1]) >= 0 &&
                   hex(key[i + 2]) >= 0) {
            // For "%6F", hex('6') is 6 and hex('F') is 15, so 6*16+15 = 111, the byte 'o'.
            out.push_back(static_cast<char>(hex(key[i + 1]) * 16 + hex(key[i + 2])));
            i += 2;
        } else {
            out.push_back(key[i]);
        }
    }
    return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') out.push_back(c);
    }
    auto colon = out.find(':');
    // A colon at position 0 leaves the scheme empty.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(out[i], i == 0)) return std::nullopt;
        if (out[i] >= 'A' && out[i] <= 'Z') out[i] = static_cast<char>(out[i] - 'A' + 'a');
    }
    return out;
}

std::string redact_link(std::string_view link) {
    auto q = link.find('?');
    if (q == std::string_view::npos) return std::string(link);
    auto hash = link.find('#', q);
    std::string_view query =
        link.substr(q + 1, hash == std::string_view::npos ? std::string_view::npos : hash - q - 1);
    std::string out(link.substr(0, q + 1));
    std::size_t start = 0;
    for (;;) {
        auto amp = query.find('&', start);
        std::string_view piece = query.substr(
            start, amp == std::string_view::npos ? std::string_view::npos : amp - start);
        auto eq = piece.find('=');
        // A piece with no "=" is taken whole as its key, so a bare "code" is also replaced.
        if (decoded_key(piece.substr(0, eq)) == "code")
            out += "code=<redacted>";
        else
            out += piece;
        if (amp == std::string_view::npos) break;
        out += '&';
        start = amp + 1;
    }
    if (hash != std::string_view::npos) out += link.substr(hash);
    return out;
}

void forward_cold_start_links(EventSink& events, const std::vector<std::string>& args) {
    std::vector<std::string> links;
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto url = normalize_url(args[i]);
        if (url && url->starts_with(kPrefix)) links.push_back(std::move(*url));
    }
    if (links.empty()) {
        log::debug(kTarget, "No cold start deep link URLs");
        return;
    }
    log::info(kTarget, "Cold start deep link URLs: {}", link_list(links));
    // The sink queues the event until the page listens for it.
    for (const auto& link : links) events.emit("deep-link-received", link);
}

void on_second_instance(EventSink& events, const SecondLaunch& launch,
                        const std::function<void()>& present) {
    // These arguments are not normalized, so a link with a different case or surrounding
    // whitespace is not forwarded here.
    for (const auto& arg : launch.args) {
        if (arg.size() > 8 && std::string_view(arg).starts_with(kPrefix))
            events.emit("deep-link-received", arg);
    }
    // The window is presented after the links have been emitted, and only when a callback was
    // given.
    if (present) present();
}

void install_deep_links(EventSink& events, const std::vector<std::string>& args,
                        std::string_view alone, std::function<void()> present) {
    // A non-empty reason only produces a warning; links are still forwarded and the handler is
    // still installed.
    if (!alone.empty()) {
        log::warn(kTarget, "Single instance is off for this run: {}", log::escape_control(alone));
    }
    forward_cold_start_links(events, args);
    shell::set_second_launch_handler([&events, present = std::move(present)](SecondLaunch launch) {
        on_second_instance(events, launch, present);
    });
}

}  // namespace zorvik
