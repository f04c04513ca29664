/*
 * Converts AppPreferences to and from JSON and to a debug text. The two writers emit the same
 * members; the ordered one is for the stored file. language is always written, as null when
 * absent, while last_active_project_id and onboarding_completed are left out when absent. The
 * reader accepts missing and null alike for every field except theme, so a written value reads
 * back equal.
 */
#include "types/preferences.hpp"

#include <fmt/format.h>

#include "types/errors.hpp"
#include "utils/try.hpp"

namespace zorvik {

nlohmann::ordered_json preferences_to_json(const AppPreferences& p) {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    j["theme"] = p.theme;
    j["language"] =
        p.language ? nlohmann::ordered_json(*p.language) : nlohmann::ordered_json(nullptr);
    if (p.last_active_project_id) j["last_active_project_id"] = *p.last_active_project_id;
    if (p.onboarding_completed) j["onboarding_completed"] = *p.onboarding_completed;
    return j;
}

void to_json(nlohmann::json& j, const AppPreferences& p) {
    j = nlohmann::json::object();
    j["theme"] = p.theme;
    j["language"] = p.language ? nlohmann::json(*p.language) : nlohmann::json(nullptr);
    if (p.last_active_project_id) j["last_active_project_id"] = *p.last_active_project_id;
    if (p.onboarding_completed) j["onboarding_completed"] = *p.onboarding_completed;
}

namespace {
// Missing and null both give an empty optional; any other non-string is an error that names the
// key.
std::expected<std::optional<std::string>, std::string> optional_text(const nlohmann::json& j,
                                                                     const char* key) {
    auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::optional<std::string>();
    if (!it->is_string())
        return std::unexpected(fmt::format("invalid type for `{}`: expected a string", key));
    return std::optional<std::string>(it->get<std::string>());
}
}  // namespace

std::expected<AppPreferences, std::string> preferences_from_json(const nlohmann::json& j) {
    // Keys other than the four fields are never looked at, so extra members are dropped on read.
    if (!j.is_object()) return std::unexpected("invalid type: expected struct AppPreferences");
    AppPreferences p;
    auto theme = j.find("theme");
    // theme has a default in the struct but is still required here, so a record without it is
    // refused instead of being read as the default.
    if (theme == j.end()) return std::unexpected("missing field `theme`");
    if (!theme->is_string()) return std::unexpected("invalid type for `theme`: expected a string");
    p.theme = theme->get<std::string>();
    auto language = optional_text(j, "language");
    if (!language) return std::unexpected(language.error());
    p.language = *language;
    auto last = TRY(optional_text(j, "last_active_project_id"));
    p.last_active_project_id = last;
    if (auto it = j.find("onboarding_completed"); it != j.end() && !it->is_null()) {
        if (!it->is_boolean())
            return std::unexpected("invalid type for `onboarding_completed`: expected a boolean");
        p.onboarding_completed = it->get<bool>();
    }
    return p;
}

// Rust-style rendering: strings are debug-quoted and optionals appear as Some(...) or None, so
// language "en" gives Some("en").
std::string preferences_debug(const AppPreferences& p) {
    auto text = [](const std::optional<std::string>& v) {
        return v ? fmt::format("Some({})", debug_quote(*v)) : std::string("None");
    };
    // fmt prints the boolean as true or false inside Some(...).
    std::string done =
        p.onboarding_completed ? fmt::format("Some({})", *p.onboarding_completed) : "None";
    return fmt::format(
        "AppPreferences {{ theme: {}, language: {}, last_active_project_id: {}, "
        "onboarding_completed: {} }}",
        debug_quote(p.theme), text(p.language), text(p.last_active_project_id), done);
}

}  // namespace zorvik
