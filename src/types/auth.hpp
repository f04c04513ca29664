// The signed-in session as the service answers it and as auth.json stores it.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

struct AuthUser {
    std::string id;
    std::string name;
    std::string email;
    std::optional<std::string> image;  // absent and null both mean none

    bool operator==(const AuthUser&) const = default;
};

struct AuthState {
    std::string token;
    std::string expires_at;  // "expiresAt": RFC 3339 text, kept as given
    AuthUser user;

    bool operator==(const AuthState&) const = default;
};

// Every key, in the stored order (token, expiresAt, user{id, name, email, image}), image as
// null when there is none.
ordered_json auth_state_to_ordered_json(const AuthState& state);

// The exact text of auth.json: two-space indentation, no trailing line break.
std::string serialize_auth_state(const AuthState& state);

// Required keys must be present with the right type; unknown keys are ignored; a key given
// twice is refused. Error: a description of the fault.
std::expected<AuthState, std::string> parse_auth_state(std::string_view text);
std::expected<AuthState, std::string> auth_state_from_json(const json& value);

// For command replies.
void to_json(json& j, const AuthUser& user);
void to_json(json& j, const AuthState& state);

}  // namespace zorvik
