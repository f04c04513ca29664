// The facilities' logic that needs no window: reading the page's arguments, the two reply
// forms, the opener's address check and the path commands. Free of GTK, so it is tested
// without a display.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "bindings/dispatcher.hpp"

namespace zorvik::shell::facility {

inline Reply fail(std::string text) { return std::unexpected(json(std::move(text))); }
inline Reply ok(json value = nullptr) { return json(std::move(value)); }

// A missing key or a wrong type is refused with the key's and the command's names.
std::expected<std::string, std::string> text_arg(const json& args, const char* key,
                                                 std::string_view cmd);
// Lenient readers for options: anything but the right type reads as absent.
std::optional<std::string> opt_text(const json& args, const char* key);
bool flag(const json& args, const char* key, bool fallback = false);

// The opener hands only web, mail and phone addresses to the desktop.
bool may_open_url(std::string_view url);

// "plugin:path|<name>" -> its body, a function of the arguments alone (and of the working
// directory, for resolve); `cmd` is the name it is called by, for its error texts.
using PureBody = Reply (*)(std::string_view cmd, const json& args);
const std::map<std::string, PureBody, std::less<>>& path_commands();

}  // namespace zorvik::shell::facility
