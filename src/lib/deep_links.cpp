#include "lib/deep_links.hpp"

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "types/errors.hpp"
#include "utils/log.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kTarget = "zorvik_lib";
constexpr std::string_view kPrefix = "zorvik://";

struct InstanceState {
    std::vector<std::string> args;
    std::unique_ptr<InstanceServer> server;
    std::string disabled_reason;  // why this run has no single instance, logged once logging is up
};

InstanceState& state() {
    static InstanceState s;
    return s;
}

bool is_scheme_char(char c, bool first) {
    bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (first) return alpha;
    return alpha || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

std::string current_dir() {
    std::error_code ec;
    auto p = fs::current_path(ec);
    return ec ? std::string() : p.string();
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
    for (const auto& arg : launch.args) {
        if (arg.size() > 8 && std::string_view(arg).starts_with(kPrefix))
            events.emit("deep-link-received", arg);
    }
    if (present) present();
}

std::optional<int> hand_over_to_running_instance(int argc, char** argv) {
    InstanceState& s = state();
    s.args.assign(argv, argv + argc);
    auto dir = instance_dir();
    if (!dir) {
        s.disabled_reason = dir.error();
        return std::nullopt;
    }
    auto claim = claim_instance(*dir, SecondLaunch{s.args, current_dir()});
    if (!claim) {
        if (!claim.error().other_instance_runs) {
            s.disabled_reason = claim.error().message;
            return std::nullopt;
        }
        // Someone holds the lock but took nothing: say so on stderr only (no log is open).
        std::fprintf(stderr, "zorvik: %s\n", claim.error().message.c_str());
        return 1;
    }
    if (std::holds_alternative<HandedOver>(*claim)) return 0;
    s.server = std::move(std::get<std::unique_ptr<InstanceServer>>(*claim));
    return std::nullopt;
}

const std::vector<std::string>& launch_arguments() { return state().args; }

void install_deep_links(EventSink& events, const std::vector<std::string>& args,
                        std::function<void()> present) {
    InstanceState& s = state();
    if (!s.disabled_reason.empty()) {
        log::warn(kTarget, "Single instance is off for this run: {}",
                  log::escape_control(s.disabled_reason));
    }
    forward_cold_start_links(events, args);
    if (s.server) {
        s.server->set_handler([&events, present = std::move(present)](SecondLaunch launch) {
            on_second_instance(events, launch, present);
        });
    }
}

}  // namespace zorvik
