// The window's shortcuts and their action names as the page hears them in "window://shortcut".
#pragma once

#include "utils/name_table.hpp"

namespace zorvik {

enum class WindowShortcut {
    ToggleLeft,
    ToggleRight,
    Preferences,
    Quit,
    Fullscreen,
    NextRegion,
    PreviousRegion,
};

inline constexpr NameTable<WindowShortcut, 7> kWindowShortcutNames{{
    {WindowShortcut::ToggleLeft, "toggle-left"},
    {WindowShortcut::ToggleRight, "toggle-right"},
    {WindowShortcut::Preferences, "preferences"},
    {WindowShortcut::Quit, "quit"},
    {WindowShortcut::Fullscreen, "fullscreen"},
    {WindowShortcut::NextRegion, "next-region"},
    {WindowShortcut::PreviousRegion, "previous-region"},
}};
static_assert(names_unique(kWindowShortcutNames));

}  // namespace zorvik
