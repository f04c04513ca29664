// Application preferences that persist to disk.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace zorvik {

struct AppPreferences {
    std::string theme = "system";
    std::optional<std::string> language;
    std::optional<std::string> last_active_project_id;
    std::optional<bool> onboarding_completed;
    bool operator==(const AppPreferences&) const = default;
};

// The written form, keys in order: theme, language (null when absent), then the two optional
// keys only when present.
nlohmann::ordered_json preferences_to_json(const AppPreferences& p);
void to_json(nlohmann::json& j, const AppPreferences& p);

// The read form: "theme" a string; "language" / "last_active_project_id" missing, null or a
// string; "onboarding_completed" missing, null or a boolean. Error: the reader's message.
std::expected<AppPreferences, std::string> preferences_from_json(const nlohmann::json& j);

// `AppPreferences { theme: "dark", language: Some("en"), ... }`
std::string preferences_debug(const AppPreferences& p);

}  // namespace zorvik
