// The page side of the bridge and the checks on each message it sends. GTK-free, so the
// rules are tested without a window.
#pragma once

#include <cstddef>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/dispatcher.hpp"

namespace zorvik::shell {

using json = nlohmann::json;

inline constexpr std::string_view kMessageHandler = "zorvik";
inline constexpr std::size_t kMaxMessageBytes = 32u * 1024 * 1024;
inline constexpr std::size_t kTokenLength = 64;  // hex digits of 32 random bytes

// A fresh per-launch token from the system's random source.
std::string new_bridge_token();

// The user script that defines window.__ZORVIK__ in the top frame of the app origin. `os` is
// the object of operating-system facts the page reads without a call.
std::string bridge_script(std::string_view token, const json& os);

struct BridgeCall {
    std::string cmd;
    json args;
};

// What to do with a message that is not a call: drop it silently (wrong or missing token:
// the sender is not our page), or answer with a plain text (our page sent a bad message).
struct Refusal {
    std::optional<std::string> answer;
};

// A message is the token followed by the JSON text {"cmd": ..., "args": ...}. The token is
// checked before anything else is read, so a foreign frame learns nothing of the size cap
// or the parser.
std::expected<BridgeCall, Refusal> parse_message(std::string_view message, std::string_view token);

// The one reply envelope the page script decodes: {"ok":true,"value":…} or {"ok":false,"error":…}.
std::string reply_envelope(const Reply& reply);

// The script that hands an event to the page's listeners.
std::string event_script(std::string_view name, std::string_view payload_json);

// The body of the function call that hands `events` byte events to the page's listeners, in
// order; each listener gets its bytes as a Uint8Array. The call settles once the listeners'
// promises have (those that return one), so a page that parses slowly paces the stream. The
// call's arguments are named by
// bytes_call_argument: 2i is the name of event i, 2i+1 its bytes in Base64.
std::string bytes_call_body(std::size_t events);
std::string bytes_call_argument(std::size_t index);

// Operating-system facts: platform, family, arch, os_type, version, locale (BCP 47), eol.
json os_facts();

// A POSIX locale name ("fr_CA.UTF-8", "C") as a BCP 47 tag ("fr-CA"; "en-US" for C/POSIX).
std::string bcp47_from_posix(std::string_view posix);

}  // namespace zorvik::shell
