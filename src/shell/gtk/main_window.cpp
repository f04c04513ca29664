// The window `main`: its view, icon, themed background, close request and focus.
#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/assets.hpp"
#include "shell/facilities.hpp"
#include "shell/gtk/first_frame_gtk.hpp"
#include "shell/gtk/shell_internal.hpp"
#include "shell/gtk/single_instance.hpp"
#include "shell/gtk/window_input.hpp"

namespace zorvik::shell {

namespace {

// GTK's default handler destroys the window only when this returns FALSE. With no close handler
// set through set_close_request_handler, may_close_main allows the close.
gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
    return may_close_main() ? FALSE : TRUE;  // TRUE keeps it open
}

// Runs after any destroy, whether from the close button or from request_main_close. Clearing the
// pointers makes the app()-based calls (present, maximize, deliver_to_page) find no window and
// return. gtk_main_quit then makes gtk_main return in run_loop, which goes on to end_loop.
void on_window_destroy(GtkWidget*, gpointer) {
    if (State* s = app()) {
        s->window = nullptr;
        s->view = nullptr;
    }
    gtk_main_quit();
}

// notify::is-active fires each time the window gains or loses focus. The payload is the literal
// JSON text true or false.
void on_active_changed(GObject* window, GParamSpec*, gpointer) {
    router().emit_transient(std::string(kFocusEvent),
                            gtk_window_is_active(GTK_WINDOW(window)) ? "true" : "false");
}

// Only a change in the maximized or fullscreen bits sends the event; minimizing or a focus-only
// change does not. Returning FALSE lets GTK's other handlers still see the event.
gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer) {
    constexpr auto kShown =
        static_cast<GdkWindowState>(GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN);
    if (event->changed_mask & kShown)
        router().emit_transient(std::string(kWindowStateEvent), "null");
    return FALSE;
}

// The window icon comes from the embedded interface's own icon; a build without it has none.
void set_window_icon(State& s) {
    // With no icon in the assets, or one that does not decode, the window simply keeps no icon.
    const EmbeddedAsset* icon = find_asset("/Icon512.png", s.config.assets);
    if (!icon) return;
    auto png = decode_asset(*icon);
    if (!png) return;
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    // The loader scales the 512-pixel image down to 128 by 128 while decoding.
    gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                                      png->size(), nullptr);
    // close is written first so the loader is always closed, even when write already failed. With
    // ok && close, a failed write would skip the close.
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
        gtk_window_set_icon(GTK_WINDOW(s.window), pixbuf);
    }
}

}  // namespace

// Called from run_loop's first idle callback; a second call does nothing. Painting comes before
// show_all so the first frame already has the theme's colour. The signals are connected before
// load_uri so the first navigation already passes on_decide_policy.
void create_main_window(State& s) {
    if (s.window) return;
    const WindowConfig& w = s.config.window;
    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string title(w.title);
    gtk_window_set_title(GTK_WINDOW(s.window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(s.window), w.width, w.height);
    // Zeroed, and only the minimum fields count, because only GDK_HINT_MIN_SIZE is passed.
    GdkGeometry geometry{};
    geometry.min_width = w.min_width;
    geometry.min_height = w.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &geometry, GDK_HINT_MIN_SIZE);
    gtk_window_set_decorated(GTK_WINDOW(s.window), w.decorations);
    gtk_window_set_resizable(GTK_WINDOW(s.window), w.resizable);
    if (w.centered) gtk_window_set_position(GTK_WINDOW(s.window), GTK_WIN_POS_CENTER);
    gtk_widget_set_name(s.window, "main");
    // Part of the registered application (its id on the window), when there is one.
    if (void* registered = registered_application())
        gtk_window_set_application(GTK_WINDOW(s.window), GTK_APPLICATION(registered));
    set_window_icon(s);

    GRef<WebKitSettings> settings(webkit_settings_new());
    webkit_settings_set_enable_developer_extras(settings.get(), FALSE);
    webkit_settings_set_javascript_can_open_windows_automatically(settings.get(), FALSE);
    webkit_settings_set_allow_file_access_from_file_urls(settings.get(), FALSE);
    webkit_settings_set_allow_universal_access_from_file_urls(settings.get(), FALSE);
    // The view shares the web context and content manager from build(), so the app scheme handler,
    // the injected bridge script and the message handler all apply to it.
    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context.get(),
                                          "user-content-manager", s.content.get(), "settings",
                                          settings.get(), "is-controlled-by-automation",
                                          s.automation ? TRUE : FALSE, nullptr));
    // Both calls take the desktop's preference from desktop_prefers_dark. It is read and cached
    // before follow_app_theme overwrites GTK's dark preference.
    paint_first_frame(s.window, s.view, s.saved_theme);
    follow_app_theme(s.saved_theme);

    g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(s.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(s.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(s.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
    g_signal_connect(s.window, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
    g_signal_connect(s.window, "window-state-event", G_CALLBACK(on_window_state), nullptr);
    install_window_shortcuts(GTK_WINDOW(s.window));
    add_with_resize_grips(GTK_WINDOW(s.window), GTK_WIDGET(s.view));

    // blank_start is set only under automation. Otherwise, a start_page of "index.html" loads
    // kAppOrigin followed by "/index.html".
    std::string start = s.blank_start ? fmt::format("{}{}", kAppOrigin, kBlankPath)
                                      : fmt::format("{}/{}", kAppOrigin, w.start_page);
    webkit_web_view_load_uri(s.view, start.c_str());
    gtk_widget_show_all(s.window);
    // present raises and focuses the window after show_all has mapped it.
    gtk_window_present(GTK_WINDOW(s.window));
}

}  // namespace zorvik::shell
