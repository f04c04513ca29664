/*
 * Registers the window commands, which act on the single window `main`. Most go through on_window,
 * which answers a failure when the window does not exist and otherwise sends the body's return as
 * the reply. The monitor and cursor queries read the default display directly. Sizes and positions
 * are GTK's logical units multiplied by the scale factor, so the page gets device pixels.
 */
#include <gtk/gtk.h>

#include "shell/gtk/facility_gtk.hpp"
#include "shell/gtk/first_frame_gtk.hpp"

namespace zorvik::shell::facility {

namespace {

// With no window, or no GDK window yet, no state bits are set, so is_fullscreen and is_minimized
// answer false.
GdkWindowState window_state() {
    GtkWindow* w = window();
    GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// A missing window counts as scale 1, so the multiplications below leave values unchanged.
int scale() {
    GtkWindow* w = window();
    return w ? gtk_widget_get_scale_factor(GTK_WIDGET(w)) : 1;
}

// Wraps a window command: without the window there is nothing to act on.
Body on_window(std::function<Reply(GtkWindow*, const json&)> f) {
    return [f = std::move(f)](const json& args, Respond& respond) {
        GtkWindow* w = window();
        respond(w ? f(w, args) : fail("the window main does not exist"));
    };
}

// Converts a monitor to JSON in device pixels: a 1920x1080 geometry at scale 2 reports 3840x2160.
// A missing monitor gives null, and a missing model gives a null name.
json monitor_json(GdkMonitor* m) {
    if (!m) return nullptr;
    GdkRectangle geo{}, work{};
    gdk_monitor_get_geometry(m, &geo);
    gdk_monitor_get_workarea(m, &work);
    int f = gdk_monitor_get_scale_factor(m);
    const char* model = gdk_monitor_get_model(m);
    return json{{"name", model ? json(model) : json(nullptr)},
                {"size", {{"width", geo.width * f}, {"height", geo.height * f}}},
                {"position", {{"x", geo.x * f}, {"y", geo.y * f}}},
                {"workArea",
                 {{"position", {{"x", work.x * f}, {"y", work.y * f}}},
                  {"size", {{"width", work.width * f}, {"height", work.height * f}}}}},
                {"scaleFactor", f}};
}

GdkMonitor* primary_monitor() {
    GdkDisplay* d = gdk_display_get_default();
    if (!d) return nullptr;
    GdkMonitor* m = gdk_display_get_primary_monitor(d);
    // Falls back to the first monitor when none is marked primary.
    return m ? m : gdk_display_get_monitor(d, 0);
}

}  // namespace

void add_window(Table& t) {
    // window
    t["plugin:window|close"] = on_window([](GtkWindow*, const json&) {
        // Close goes through request_main_close rather than destroying the window here.
        request_main_close();
        return ok();
    });
    t["plugin:window|minimize"] = on_window([](GtkWindow* w, const json&) {
        gtk_window_iconify(w);
        return ok();
    });
    t["plugin:window|maximize"] = on_window([](GtkWindow* w, const json&) {
        gtk_window_maximize(w);
        return ok();
    });
    auto toggle = [](GtkWindow* w, const json&) {
        if (gtk_window_is_maximized(w))
            gtk_window_unmaximize(w);
        else
            gtk_window_maximize(w);
        return ok();
    };
    t["plugin:window|toggle_maximize"] = on_window(toggle);
    t["plugin:window|internal_toggle_maximize"] = on_window(toggle);
    t["plugin:window|set_fullscreen"] = on_window([](GtkWindow* w, const json& args) {
        // value must be a boolean; otherwise check_arg's failure is the reply and the window is
        // left untouched.
        if (auto checked = check_arg("plugin:window|set_fullscreen",
                                     ArgSpec{"value", "value", ArgType::Bool}, args);
            !checked)
            return fail(checked.error());
        if (args.at("value").get<bool>())
            gtk_window_fullscreen(w);
        else
            gtk_window_unfullscreen(w);
        return ok();
    });
    // Starts a move with button 1 at the pointer's current root position, as a title-bar drag
    // would, using the current time because no event is at hand.
    t["plugin:window|start_dragging"] = on_window([](GtkWindow* w, const json&) {
        GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
        GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
        return ok();
    });
    auto state_is = [](GdkWindowState bit) {
        return on_window(
            [bit](GtkWindow*, const json&) { return ok((window_state() & bit) != 0); });
    };
    t["plugin:window|is_fullscreen"] = state_is(GDK_WINDOW_STATE_FULLSCREEN);
    t["plugin:window|is_minimized"] = state_is(GDK_WINDOW_STATE_ICONIFIED);
    t["plugin:window|is_maximized"] =
        on_window([](GtkWindow* w, const json&) { return ok(bool(gtk_window_is_maximized(w))); });
    t["plugin:window|is_focused"] =
        on_window([](GtkWindow* w, const json&) { return ok(bool(gtk_window_is_active(w))); });
    t["plugin:window|is_visible"] = on_window(
        [](GtkWindow* w, const json&) { return ok(bool(gtk_widget_is_visible(GTK_WIDGET(w)))); });
    t["plugin:window|is_decorated"] =
        on_window([](GtkWindow* w, const json&) { return ok(bool(gtk_window_get_decorated(w))); });
    t["plugin:window|is_resizable"] =
        on_window([](GtkWindow* w, const json&) { return ok(bool(gtk_window_get_resizable(w))); });
    t["plugin:window|is_enabled"] = on_window(
        [](GtkWindow* w, const json&) { return ok(bool(gtk_widget_is_sensitive(GTK_WIDGET(w)))); });
    // These three always answer true, and always-on-top always answers false, without asking GTK.
    for (const char* name : {"plugin:window|is_maximizable", "plugin:window|is_minimizable",
                             "plugin:window|is_closable"}) {
        t[name] = on_window([](GtkWindow*, const json&) { return ok(true); });
    }
    t["plugin:window|is_always_on_top"] =
        on_window([](GtkWindow*, const json&) { return ok(false); });
    t["plugin:window|title"] = on_window([](GtkWindow* w, const json&) {
        const char* title = gtk_window_get_title(w);
        return ok(title ? title : "");
    });
    // Answers the desktop's preference, not the page's saved theme.
    t["plugin:window|theme"] = on_window(
        [](GtkWindow*, const json&) { return ok(desktop_prefers_dark() ? "dark" : "light"); });
    t["plugin:window|scale_factor"] =
        on_window([](GtkWindow*, const json&) { return ok(scale()); });
    auto size = [](GtkWindow* w, const json&) {
        gint width = 0, height = 0;
        gtk_window_get_size(w, &width, &height);
        // Inner and outer size both report gtk_window_get_size, scaled: 800x600 at scale 2 gives
        // 1600x1200.
        return ok(json{{"width", width * scale()}, {"height", height * scale()}});
    };
    t["plugin:window|inner_size"] = on_window(size);
    t["plugin:window|outer_size"] = on_window(size);
    auto position = [](GtkWindow* w, const json&) {
        gint x = 0, y = 0;
        // Inner and outer position are the same value: gtk_window_get_position's units times the
        // scale.
        gtk_window_get_position(w, &x, &y);
        return ok(json{{"x", x * scale()}, {"y", y * scale()}});
    };
    t["plugin:window|inner_position"] = on_window(position);
    t["plugin:window|outer_position"] = on_window(position);
    t["plugin:window|current_monitor"] = on_window([](GtkWindow* w, const json&) {
        GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
        GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
        // Before the window has a GDK window, the primary monitor answers instead.
        return ok(
            monitor_json(gdk ? gdk_display_get_monitor_at_window(d, gdk) : primary_monitor()));
    });
    // The monitor queries do not need the window, so they skip on_window.
    t["plugin:window|primary_monitor"] = [](const json&, Respond& r) {
        r(ok(monitor_json(primary_monitor())));
    };
    t["plugin:window|available_monitors"] = [](const json&, Respond& r) {
        json list = json::array();
        if (GdkDisplay* d = gdk_display_get_default()) {
            // Lists every monitor of the default display in order; with no display the list is
            // empty.
            for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
                list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
        }
        r(ok(std::move(list)));
    };
    t["plugin:window|monitor_from_point"] = [](const json& args, Respond& r) {
        GdkDisplay* d = gdk_display_get_default();
        // A missing or non-numeric x or y counts as 0.
        double x =
            args.is_object() && args.value("x", json()).is_number() ? args["x"].get<double>() : 0;
        double y =
            args.is_object() && args.value("y", json()).is_number() ? args["y"].get<double>() : 0;
        int f = scale();
        // The point arrives in device pixels and is divided by the window's scale, with int()
        // dropping any fraction: (3000, 500) at scale 2 looks up (1500, 250).
        r(ok(d ? monitor_json(gdk_display_get_monitor_at_point(d, int(x) / f, int(y) / f))
               : json(nullptr)));
    };
    t["plugin:window|cursor_position"] = [](const json&, Respond& r) {
        GdkDisplay* d = gdk_display_get_default();
        gint x = 0, y = 0;
        // Without a display the cursor reports (0, 0).
        if (d)
            gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(d)), nullptr,
                                    &x, &y);
        r(ok(json{{"x", x * scale()}, {"y", y * scale()}}));
    };
    t["plugin:window|get_all_windows"] = [](const json&, Respond& r) {
        // Lists main only while it exists.
        r(ok(window() ? json::array({"main"}) : json::array()));
    };
}

}  // namespace zorvik::shell::facility
