// What the facility files share: the table they fill, the reply helpers and the argument
// readers. Main thread only, like the facilities.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "shell/facilities.hpp"

namespace zorvik::shell::facility {

using Respond = std::function<void(Reply)>;
using Body = std::function<void(const json& args, Respond& respond)>;
using Table = std::map<std::string, Body, std::less<>>;

inline Reply fail(std::string text) { return std::unexpected(json(std::move(text))); }
inline Reply ok(json value = nullptr) { return json(std::move(value)); }

// A wrong type is refused with the key's name.
std::expected<std::string, std::string> text_arg(const json& args, const char* key,
                                                 std::string_view cmd);
std::optional<std::string> opt_text(const json& args, const char* key);
bool flag(const json& args, const char* key, bool fallback = false);

// The window `main`, null before it exists or after it is gone.
GtkWindow* window();

void add_window(Table& t);
void add_event(Table& t);
void add_os_and_app(Table& t);
void add_updater(Table& t);
void add_menu(Table& t);
void add_dialog(Table& t);
void add_clipboard(Table& t);
void add_opener(Table& t);
void add_process(Table& t);
void add_log(Table& t);
void add_path(Table& t);

// Automation only: answers the open file dialog (see facility_dialog.cpp).
void answer_file_dialog(const json& args, Respond& respond);

}  // namespace zorvik::shell::facility
