// What a window manager's frame would give the frameless window `main`: resize grips and the
// window's shortcuts, taken ahead of the web view. Main thread only.
#pragma once

#include <gtk/gtk.h>

namespace zorvik::shell {

// Takes the window's shortcuts (shortcut_keys.hpp) before the focused widget sees the key, so
// they work whatever has the focus, the preview frame included. A press acts once (auto-repeat
// is swallowed) and reaches the page as the shortcut event; a key without a shortcut goes on
// unchanged.
void install_window_shortcuts(GtkWindow* window);

// Puts `content` into `window` under a few-pixel grip along every edge and corner, with the
// resize cursors, that starts the window manager's resize. The grips exist only while the
// window is restored (not maximized, tiled or full screen).
void add_with_resize_grips(GtkWindow* window, GtkWidget* content);

}  // namespace zorvik::shell
