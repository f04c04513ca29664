// The GTK half of first_frame.hpp. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string_view>

namespace zorvik::shell {

// The desktop asks for dark (GTK's dark preference or a dark theme), as the web view's
// prefers-color-scheme follows it.
// Read once, before the application's own theme first changes GTK's preference.
bool desktop_prefers_dark();

// Makes GTK's own drawing (the web view's pop-up lists, file dialogs) follow the interface's
// theme ("light", "dark" or "system"), through GTK's dark preference.
void follow_app_theme(std::string_view theme);

// Gives the window and the web view the background of the page in the saved theme.
void paint_first_frame(GtkWidget* window, WebKitWebView* view, std::string_view saved_theme);

}  // namespace zorvik::shell
