// The window's shortcuts, matched by what a key means on the active layout (its keyval), as
// the desktop's accelerators are, never by its position. GTK-free, so the table is tested
// without a display.
#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "types/window_shortcut.hpp"

namespace zorvik::shell {

using zorvik::WindowShortcut;

// One key press as GDK reports it.
struct KeyPress {
    unsigned keyval = 0;  // the event's keyval, lower-cased
    bool ctrl = false;
    bool shift = false;
    bool alt = false;
    bool super = false;  // Super, Hyper or Meta
    // What the same key gives on the other levels of the active layout: AZERTY's number row
    // gives "&" unshifted and "1" shifted, and Ctrl+"&" is Ctrl+1 to its user.
    std::span<const unsigned> other_levels;
    // The key on the first configured layout, for a layout without Latin letters (Cyrillic,
    // Greek), where Ctrl+Q is the key that gives q on that first layout.
    unsigned first_layout = 0;
};

std::optional<WindowShortcut> match_window_shortcut(const KeyPress& key);

// The action's name as the page hears it in the shortcut event.
std::string_view shortcut_action(WindowShortcut shortcut);

inline constexpr std::string_view kShortcutEvent = "window://shortcut";

}  // namespace zorvik::shell
