// What the facility files share: the table they fill, the reply helpers and the argument
// readers. Main thread only, like the facilities.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "shell/facilities.hpp"
#include "shell/facility_logic.hpp"

namespace zorvik::shell::facility {

using Respond = std::function<void(Reply)>;
using Body = std::function<void(const json& args, Respond& respond)>;
using Table = std::map<std::string, Body, std::less<>>;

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
