/*
 * Tests match_window_shortcut, which turns a key press into a window shortcut or nullopt, so the
 * key goes to the page. A press carries its keysym, its Ctrl, Shift and Alt state, what the key
 * gives on its other levels, and what it gives on the first layout. The cases show that a Latin
 * keysym decides by what it says, that a digit on another level counts as that digit, and that a
 * non-Latin key falls back to the first layout.
 */
#include "shell/shortcut_keys.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zorvik::shell {
namespace {

// Keysyms as X reports them.
constexpr unsigned kAmpersand = '&', kEacute = 0xe9, kF6 = 0xffc3, kF11 = 0xffc8;
// Non-Latin keysyms whose key gives no Latin letter itself.
constexpr unsigned kCyrillicShorti = 0x6ca, kCyrillicEf = 0x6c6, kGreekAlpha = 0x7e1;

struct Case {
    const char* name;
    unsigned keyval;
    bool ctrl, shift, alt;
    // What the same key gives on its other shift levels, e.g. '1' for the French '&' key.
    std::vector<unsigned> other_levels;
    // What the key gives on the first configured layout, used when the key itself gives no Latin
    // letter.
    unsigned first_layout;
    std::optional<WindowShortcut> want;
};

TEST(WindowShortcuts, MatchTheKeysMeaningOnTheActiveLayout) {
    using enum WindowShortcut;
    // A Latin letter decides by itself: French Ctrl+A stays with the page though its position is Q
    // on US. Adding Shift or Alt to Ctrl, or Ctrl to F11, matches nothing.
    const std::vector<Case> cases = {
        {"US Ctrl+1", '1', true, false, false, {'!'}, '1', ToggleLeft},
        {"US Ctrl+2", '2', true, false, false, {'@'}, '2', ToggleRight},
        {"US Ctrl+,", ',', true, false, false, {'<'}, ',', Preferences},
        {"US Ctrl+Q", 'q', true, false, false, {'Q'}, 'q', Quit},
        // AZERTY: the key where US has Q gives a; the key where US has A gives q.
        {"French Ctrl+A (US position of Q) selects all",
         'a',
         true,
         false,
         false,
         {'A'},
         'a',
         std::nullopt},
        {"French Ctrl+Q (US position of A) quits", 'q', true, false, false, {'Q'}, 'q', Quit},
        {"French Ctrl+& on the number row is Ctrl+1",
         kAmpersand,
         true,
         false,
         false,
         {'1'},
         '&',
         ToggleLeft},
        {"French Ctrl+é on the number row is Ctrl+2",
         kEacute,
         true,
         false,
         false,
         {'2', '~'},
         kEacute,
         ToggleRight},
        // Dvorak: the key where US has X gives q.
        {"Dvorak Ctrl+Q", 'q', true, false, false, {'Q'}, 'q', Quit},
        {"Dvorak Ctrl+' (US position of Q)", '\'', true, false, false, {'"'}, '\'', std::nullopt},
        // Russian beside US: the key that gives q on the first layout.
        {"Russian Ctrl+Й where US has Q", kCyrillicShorti, true, false, false, {0x6ea}, 'q', Quit},
        {"Russian Ctrl+Ф where US has A",
         kCyrillicEf,
         true,
         false,
         false,
         {0x6e6},
         'a',
         std::nullopt},
        {"Greek with no Latin first layout",
         kGreekAlpha,
         true,
         false,
         false,
         {},
         kGreekAlpha,
         std::nullopt},
        {"F11", kF11, false, false, false, {}, kF11, Fullscreen},
        {"F6", kF6, false, false, false, {}, kF6, NextRegion},
        {"Shift+F6", kF6, false, true, false, {}, kF6, PreviousRegion},
        // Keys without a shortcut reach the page.
        {"Ctrl+Shift+Q", 'q', true, true, false, {'Q'}, 'q', std::nullopt},
        {"Ctrl+Alt+1", '1', true, false, true, {'!'}, '1', std::nullopt},
        {"1 alone", '1', false, false, false, {'!'}, '1', std::nullopt},
        {"q alone", 'q', false, false, false, {'Q'}, 'q', std::nullopt},
        {"Ctrl+F11", kF11, true, false, false, {}, kF11, std::nullopt},
        {"Ctrl+C", 'c', true, false, false, {'C'}, 'c', std::nullopt},
    };
    for (const Case& c : cases) {
        KeyPress key;
        key.keyval = c.keyval;
        key.ctrl = c.ctrl;
        key.shift = c.shift;
        key.alt = c.alt;
        key.other_levels = c.other_levels;
        key.first_layout = c.first_layout;
        // Failures are labelled with the case's name.
        EXPECT_EQ(match_window_shortcut(key), c.want) << c.name;
    }
}

}  // namespace
}  // namespace zorvik::shell
