// The GTK half of first_frame.hpp: the desktop's preference and the window's colours.
#include "shell/gtk/first_frame_gtk.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/first_frame.hpp"

namespace zorvik::shell {

namespace {

bool read_desktop_dark() {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &name, nullptr);
    const std::string theme = name ? name : "";
    g_free(name);
    return prefer_dark || theme.find("dark") != std::string::npos ||
           theme.find("Dark") != std::string::npos;
}

}  // namespace

bool desktop_prefers_dark() {
    static const bool dark = read_desktop_dark();
    return dark;
}

void follow_app_theme(std::string_view theme) {
    const bool dark = shows_dark(theme, desktop_prefers_dark());
    g_object_set(gtk_settings_get_default(), "gtk-application-prefer-dark-theme",
                 dark ? TRUE : FALSE, nullptr);
}

void paint_first_frame(GtkWidget* window, WebKitWebView* view, std::string_view saved_theme) {
    // The page's own background in each theme (oklch 14.5 % and 100 % lightness).
    const bool dark = shows_dark(saved_theme, desktop_prefers_dark());
    const GdkRGBA bg =
        dark ? GdkRGBA{10 / 255.0, 10 / 255.0, 10 / 255.0, 1.0} : GdkRGBA{1.0, 1.0, 1.0, 1.0};
    webkit_web_view_set_background_color(view, &bg);
    // The window itself, for the frames before the web view has its size.
    GtkCssProvider* css = gtk_css_provider_new();
    gtk_css_provider_load_from_data(
        css, dark ? "window { background-color: #0a0a0a; }" : "window { background-color: #fff; }",
        -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(window), GTK_STYLE_PROVIDER(css),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
}

}  // namespace zorvik::shell
