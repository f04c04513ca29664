// Preferences: preferences.json in the data directory, replaced atomically.
#pragma once

#include <expected>
#include <string>

#include "types/context.hpp"
#include "types/preferences.hpp"

namespace zorvik {

std::expected<AppPreferences, std::string> load_preferences(const Context& ctx);
std::expected<void, std::string> save_preferences(const Context& ctx,
                                                  const AppPreferences& preferences);

}  // namespace zorvik
