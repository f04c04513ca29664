/*
 * Turns launch arguments into links of our scheme and hands them to the page as
 * "deep-link-received" events. normalize_url trims the text, splits it into scheme, authority,
 * path, query and fragment, and rebuilds each part with the percent-encode set given for it below;
 * it returns nullopt where parsing fails. redact_link masks each "code" query value before a link
 * reaches the log. install_deep_links forwards the links from this launch's own arguments first.
 * It then registers a handler that forwards the links of each later launch and brings the window
 * forward.
 */
#include "app/deep_links.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

#include "types/errors.hpp"
#include "utils/log.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kDeepLinksLog = "zorvik_lib";
// forward_cold_start_links tests this prefix against the normalized URL; on_second_instance tests
// it case-sensitively against the raw argument.
constexpr std::string_view kPrefix = "zorvik://";

// The first character must be a letter and later ones may also be digits, '+', '-' or '.', so
// "z0+" passes and "0z" fails.
bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// Builds "[a, b]" from every link, each redacted before it is quoted, for the single info line.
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
    // Returns a digit's value, or -1 so that "%zz" fails the test below.
    auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    // A broken escape such as "%g1" or a trailing "%6" is copied as it stands.
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (key[i] == '+') {
            out.push_back(' ');
        } else if (key[i] == '%' && i + 2 < key.size() && hex(key[i + 1]) >= 0 &&
                   hex(key[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex(key[i + 1]) * 16 + hex(key[i + 2])));
            i += 2;
        } else {
            out.push_back(key[i]);
        }
    }
    return out;
}

}  // namespace

namespace {

// Percent-encode sets of the URL standard for URLs of a non-special scheme such as ours.
bool c0_or_above_ascii(unsigned char c) { return c < 0x20 || c > 0x7E; }
bool in_fragment_set(unsigned char c) {
    return c0_or_above_ascii(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return c0_or_above_ascii(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
// The range '[' to '^' adds '[', '\', ']' and '^'.
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}
// These characters reject the whole URL rather than being encoded.
bool forbidden_in_host(unsigned char c) {
    return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' ||
           c == ':' || c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' ||
           c == ']' || c == '^' || c == '|';
}

// Each byte in the set becomes "%XX" in upper-case hex: with in_query_set a blank becomes "%20"
// and the two UTF-8 bytes of "é" become "%C3%A9".
std::string percent_encode(std::string_view text, bool (*in_set)(unsigned char)) {
    std::string out;
    for (unsigned char c : text) {
        if (in_set(c))
            out += fmt::format("%{:02X}", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

// Folds ASCII case only; it matches the "%2e" spellings of dots and the "zorvik:" test.
bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// A hierarchical path with "." and ".." segments resolved.
std::string normalize_path(std::string_view path) {
    // Requires a path that starts with '/'. Example: "/a/b/../c" collects a, b, drops b, adds c,
    // and gives "/a/c".
    std::vector<std::string> segments;
    std::size_t start = 1;  // past the leading "/"
    for (;;) {
        auto slash = path.find('/', start);
        std::string_view seg =
            path.substr(start, slash == std::string_view::npos ? slash : slash - start);
        bool last = slash == std::string_view::npos;
        bool dot = seg == "." || ascii_iequals(seg, "%2e");
        bool dots = seg == ".." || ascii_iequals(seg, ".%2e") || ascii_iequals(seg, "%2e.") ||
                    ascii_iequals(seg, "%2e%2e");
        // A final "." or ".." leaves an empty segment so the slash stays: "/a/b/.." gives "/a/". A
        // ".." at the root drops nothing, so "/../x" gives "/x".
        if (dots) {
            if (!segments.empty()) segments.pop_back();
            if (last) segments.emplace_back();
        } else if (dot) {
            if (last) segments.emplace_back();
        } else {
            segments.push_back(percent_encode(seg, in_path_set));
        }
        if (last) break;
        start = slash + 1;
    }
    std::string out;
    for (const auto& s : segments) out += "/" + s;
    return out;
}

// "[user[:password]@]host[:port]" in its serialised form, or nullopt where the standard fails.
std::optional<std::string> normalize_authority(std::string_view authority) {
    std::string out;
    // The last '@' ends the userinfo, so "a@b@h" keeps "a@b" as userinfo with its inner '@'
    // written as "%40".
    auto at = authority.rfind('@');
    if (at != std::string_view::npos) {
        std::string_view userinfo = authority.substr(0, at);
        auto colon = userinfo.find(':');
        std::string user = percent_encode(userinfo.substr(0, colon), in_userinfo_set);
        std::string password = colon == std::string_view::npos
                                   ? ""
                                   : percent_encode(userinfo.substr(colon + 1), in_userinfo_set);
        // An empty userinfo, as in "@h" or ":@h", is dropped and leaves just "h".
        if (!user.empty() || !password.empty())
            out = user + (password.empty() ? "" : ":" + password) + "@";
        authority.remove_prefix(at + 1);
    }
    std::string_view host = authority, port;
    // Only the characters of a bracketed address are checked; its hex letters are lowered.
    if (host.starts_with('[')) {
        auto close = host.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        port = host.substr(close + 1);
        host = host.substr(0, close + 1);
        if (!port.empty() && !port.starts_with(':')) return std::nullopt;
        if (!port.empty()) port.remove_prefix(1);
        for (char c : host.substr(1, host.size() - 2)) {
            bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
            if (!hex && c != ':' && c != '.') return std::nullopt;
        }
        std::string lower(host);
        for (char& c : lower) {
            if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        }
        out += lower;
    } else {
        if (auto colon = host.find(':'); colon != std::string_view::npos) {
            port = host.substr(colon + 1);
            host = host.substr(0, colon);
        }
        for (unsigned char c : host) {
            if (forbidden_in_host(c)) return std::nullopt;
        }
        out += percent_encode(host, c0_or_above_ascii);
    }
    if (host.empty() && (!out.empty() || !port.empty())) return std::nullopt;
    if (!port.empty()) {
        if (port.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
        auto digits = port.find_first_not_of('0');
        std::string_view value = digits == std::string_view::npos ? "0" : port.substr(digits);
        // The length test runs first, so stoul never sees more than five digits. "080" gives "80",
        // "000" gives "0", and "65536" fails.
        if (value.size() > 5 || std::stoul(std::string(value)) > 65535) return std::nullopt;
        out += ":" + std::string(value);
    }
    return out;
}

}  // namespace

std::optional<std::string> normalize_url(std::string_view text) {
    // The check <= 0x20 covers the blank as well as every C0 control.
    auto is_c0_or_space = [](char c) { return static_cast<unsigned char>(c) <= 0x20; };
    while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
    std::string in;
    in.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') in.push_back(c);
    }
    auto colon = in.find(':');
    // Input with no colon, or with an empty scheme as in ":x", has no scheme and fails.
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < colon; ++i) {
        if (!is_scheme_char(in[i], i == 0)) return std::nullopt;
        out.push_back(in[i] >= 'A' && in[i] <= 'Z' ? static_cast<char>(in[i] - 'A' + 'a') : in[i]);
    }
    out += ':';
    std::string_view rest = std::string_view(in).substr(colon + 1);
    // The fragment is cut off first, so a '?' after '#' stays in the fragment.
    auto hash = rest.find('#');
    std::optional<std::string_view> fragment;
    if (hash != std::string_view::npos) {
        fragment = rest.substr(hash + 1);
        rest = rest.substr(0, hash);
    }
    auto question = rest.find('?');
    std::optional<std::string_view> query;
    if (question != std::string_view::npos) {
        query = rest.substr(question + 1);
        rest = rest.substr(0, question);
    }
    // The authority runs up to the first '/'; the query is already cut off, so a '?' cannot end
    // it.
    if (rest.starts_with("//")) {
        rest.remove_prefix(2);
        auto slash = rest.find('/');
        auto authority = normalize_authority(rest.substr(0, slash));
        if (!authority) return std::nullopt;
        out += "//" + *authority;
        rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        if (!rest.empty()) out += normalize_path(rest);
    } else if (rest.starts_with('/')) {
        // A path that resolves to "//..." would read back as a host; the standard's writer
        // keeps it a path with a "/." in front.
        std::string path = normalize_path(rest);
        // Example: "/..//x" gives the segments "" and "x", so the path is "//x" and the result
        // becomes "zorvik:/.//x".
        if (path.starts_with("//")) out += "/.";
        out += path;
    } else {
        // Example: "zorvik:a b" keeps its inner blank, because only bytes below 0x20 or above 0x7E
        // are encoded here.
        out += percent_encode(rest, c0_or_above_ascii);  // an opaque path
    }
    if (query) out += "?" + percent_encode(*query, in_query_set);
    if (fragment) out += "#" + percent_encode(*fragment, in_fragment_set);
    return out;
}

std::string redact_link(std::string_view link) {
    // The query starts at the first '?'. A link without one is returned unchanged.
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
        // A piece without '=' is compared as a whole, so a bare "code" is replaced too. Every
        // other piece is copied as it stands.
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
    // Index 0 is skipped as the program's own name.
    for (std::size_t i = 1; i < args.size(); ++i) {
        auto url = normalize_url(args[i]);
        if (url && url->starts_with(kPrefix)) {
            links.push_back(std::move(*url));
            continue;
        }
        // An argument of our scheme that no URL parser takes is a link the user will miss.
        std::string_view arg = args[i];
        auto first = arg.find_first_not_of(" \t\n\r");
        if (!url && first != std::string_view::npos && arg.size() - first > 7 &&
            ascii_iequals(arg.substr(first, 7), "zorvik:")) {
            log::warn(kDeepLinksLog, "Dropped a cold start deep link that is not a valid URL: {}",
                      log::escape_control(redact_link(arg)));
        }
    }
    if (links.empty()) {
        log::debug(kDeepLinksLog, "No cold start deep link URLs");
        return;
    }
    log::info(kDeepLinksLog, "Cold start deep link URLs: {}", link_list(links));
    // The sink queues the event until the page listens for it.
    for (const auto& link : links) events.emit("deep-link-received", link);
}

void on_second_instance(EventSink& events, const SecondLaunch& launch,
                        const std::function<void()>& present) {
    for (const auto& arg : launch.args) {
        if (arg.size() > 8 && std::string_view(arg).starts_with(kPrefix))
            events.emit("deep-link-received", arg);
    }
    // The window is presented after every second launch, whether or not it carried a link.
    if (present) present();
}

void install_deep_links(EventSink& events, const std::vector<std::string>& args,
                        std::string_view alone, std::function<void()> present) {
    if (!alone.empty()) {
        log::warn(kDeepLinksLog, "Single instance is off for this run: {}",
                  log::escape_control(alone));
    }
    forward_cold_start_links(events, args);
    // The handler keeps a reference to events, so the sink must outlive it. The cold-start links
    // are emitted before this handler exists.
    shell::set_second_launch_handler([&events, present = std::move(present)](SecondLaunch launch) {
        on_second_instance(events, launch, present);
    });
}

}  // namespace zorvik
