/*
 * Converts the signed-in session between its struct form and JSON. Reading parses the text with
 * parse_json_strict and then runs auth_state_from_json, which checks the top object and passes the
 * nested user to user_from_json; each step returns the first fault as text. Writing builds an
 * ordered_json in a fixed key order for the stored file, and a plain json for command replies.
 * Both writers put a missing image as null, which the reader takes back as no image.
 */
#include "types/auth.hpp"

#include <fmt/format.h>

#include "utils/json_util.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

// Finds `key` in `obj` and returns its text. `where` only names the enclosing object in the error,
// so key "token" with where "session" gives "missing field `token` in session". A key that holds
// null counts as not a string.
std::expected<std::string, std::string> required_text(const json& obj, const char* key,
                                                      std::string_view where) {
    auto it = obj.find(key);
    if (it == obj.end())
        return std::unexpected(fmt::format("missing field `{}` in {}", key, where));
    if (!it->is_string())
        return std::unexpected(fmt::format("field `{}` in {} is not a string", key, where));
    return it->get<std::string>();
}

// id, name and email are all required strings, read through one pair table in that order, so a
// user with several bad keys reports the first one.
std::expected<AuthUser, std::string> user_from_json(const json& value) {
    if (!value.is_object()) return std::unexpected(std::string("field `user` is not an object"));
    AuthUser user;
    for (auto [key, out] :
         {std::pair{"id", &user.id}, {"name", &user.name}, {"email", &user.email}}) {
        auto text = TRY(required_text(value, key, "user"));
        *out = std::move(text);
    }
    // A missing image and an explicit null both leave image empty; only a string fills it.
    if (auto it = value.find("image"); it != value.end() && !it->is_null()) {
        if (!it->is_string())
            return std::unexpected(std::string("field `image` in user is not a string or null"));
        user.image = it->get<std::string>();
    }
    return user;
}

}  // namespace

ordered_json auth_state_to_ordered_json(const AuthState& state) {
    ordered_json user = ordered_json::object();
    user["id"] = state.user.id;
    user["name"] = state.user.name;
    user["email"] = state.user.email;
    user["image"] = state.user.image ? ordered_json(*state.user.image) : ordered_json(nullptr);
    ordered_json out = ordered_json::object();
    out["token"] = state.token;
    out["expiresAt"] = state.expires_at;
    out["user"] = std::move(user);
    return out;
}

std::string serialize_auth_state(const AuthState& state) {
    return dump_json(auth_state_to_ordered_json(state), 2);
}

// Token and expiresAt are checked before user, so a record with several faults reports the first
// of these.
std::expected<AuthState, std::string> auth_state_from_json(const json& value) {
    if (!value.is_object()) return std::unexpected(std::string("expected an object"));
    AuthState state;
    auto token = required_text(value, "token", "session");
    if (!token) return std::unexpected(token.error());
    state.token = std::move(*token);
    auto expires = TRY(required_text(value, "expiresAt", "session"));
    state.expires_at = std::move(expires);
    auto it = value.find("user");
    if (it == value.end()) return std::unexpected(std::string("missing field `user` in session"));
    auto user = user_from_json(*it);
    if (!user) return std::unexpected(user.error());
    state.user = std::move(*user);
    return state;
}

std::expected<AuthState, std::string> parse_auth_state(std::string_view text) {
    // Nesting is bounded by kRecordJsonDepth. A text that fails to parse returns that error before
    // any field is looked at.
    auto value = TRY(parse_json_strict(text, kRecordJsonDepth));
    return auth_state_from_json(value);
}

void to_json(json& j, const AuthUser& user) {
    j = json{{"id", user.id},
             {"name", user.name},
             {"email", user.email},
             {"image", user.image ? json(*user.image) : json(nullptr)}};
}

void to_json(json& j, const AuthState& state) {
    j = json{{"token", state.token}, {"expiresAt", state.expires_at}, {"user", state.user}};
}

}  // namespace zorvik
