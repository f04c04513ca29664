/*
 * Turns the saved theme into the early root-element script and into a dark-or-light answer. Both
 * go through known_theme, so only "light", "dark" or "system" ever reach either of them.
 */
#include "shell/first_frame.hpp"

#include <fmt/format.h>

namespace zorvik::shell {

namespace {

std::string_view known_theme(std::string_view theme) {
    return theme == "light" || theme == "dark" ? theme : std::string_view("system");
}

}  // namespace

std::string first_frame_script(std::string_view saved_theme) {
    return fmt::format(R"JS((function () {{
  "use strict";
  if (window.top !== window) return;
  var root = document.documentElement, theme = "{}";
  if (!root) return;
  root.setAttribute("data-saved-theme", theme);
  if (theme !== "system") root.classList.add(theme);
}})();
)JS",
                       known_theme(saved_theme));
}

bool shows_dark(std::string_view saved_theme, bool desktop_dark) {
    const std::string_view theme = known_theme(saved_theme);
    // For example, "dark" gives true whatever the desktop says, while an unknown value such as
    // "blue" counts as "system" and follows desktop_dark.
    return theme == "dark" || (theme == "system" && desktop_dark);
}

}  // namespace zorvik::shell
