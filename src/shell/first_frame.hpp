// The window's first frames in the saved theme: the web view's background before the page
// paints, and a script that gives the page the saved theme before its module runs (the
// preferences answer only after it has), so a dark window never flashes light.
#pragma once

#include <string>
#include <string_view>

namespace zorvik::shell {

// "light", "dark" or "system", as the preferences store it; anything else counts as "system".
// The script puts it on the root element (data-saved-theme, and the class of an explicit theme).
std::string first_frame_script(std::string_view saved_theme);

// Whether a page in `saved_theme` shows dark, with "system" following the desktop.
bool shows_dark(std::string_view saved_theme, bool desktop_dark);

}  // namespace zorvik::shell
