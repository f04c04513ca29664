#include "shell/shortcut_keys.hpp"

namespace zorvik::shell {

namespace {

// X keysyms: Latin-1 keysyms are their characters.
constexpr unsigned kF6 = 0xffc3;
constexpr unsigned kF11 = 0xffc8;

std::optional<WindowShortcut> ctrl_key(unsigned keyval) {
    switch (keyval) {
        case '1':
            return WindowShortcut::ToggleLeft;
        case '2':
            return WindowShortcut::ToggleRight;
        case ',':
            return WindowShortcut::Preferences;
        case 'q':
            return WindowShortcut::Quit;
        default:
            return std::nullopt;
    }
}

// Keysyms above Latin-1 and below the function keys are letters of other scripts.
bool non_latin_letter(unsigned keyval) {
    return (keyval > 0xff && keyval < 0xfd00) || (keyval >= 0x1000100 && keyval <= 0x110ffff);
}

}  // namespace

std::optional<WindowShortcut> match_window_shortcut(const KeyPress& key) {
    if (key.alt || key.super) return std::nullopt;
    if (!key.ctrl) {
        if (key.keyval == kF11 && !key.shift) return WindowShortcut::Fullscreen;
        if (key.keyval == kF6)
            return key.shift ? WindowShortcut::PreviousRegion : WindowShortcut::NextRegion;
        return std::nullopt;
    }
    // Ctrl+Shift belongs to the page and the terminal (copy, paste).
    if (key.shift) return std::nullopt;
    if (auto hit = ctrl_key(key.keyval)) return hit;
    for (unsigned other : key.other_levels) {
        if (other == '1' || other == '2') return ctrl_key(other);
    }
    if (non_latin_letter(key.keyval) && key.first_layout != 0 &&
        !non_latin_letter(key.first_layout))
        return ctrl_key(key.first_layout);
    return std::nullopt;
}

std::string_view shortcut_action(WindowShortcut shortcut) {
    return to_name(kWindowShortcutNames, shortcut);
}

}  // namespace zorvik::shell
