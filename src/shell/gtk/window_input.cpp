#include "shell/gtk/window_input.hpp"

#include <array>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "shell/facilities.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/shortcut_keys.hpp"

namespace zorvik::shell {

namespace {

// ---- shortcuts ---------------------------------------------------------------------------

struct GFree {
    void operator()(void* p) const { g_free(p); }
};

// Hardware keycodes pressed as a shortcut and not yet released: X auto-repeat sends presses
// only.
std::set<guint16>& held_keys() {
    static std::set<guint16> keys;
    return keys;
}

KeyPress describe(const GdkEventKey* event, std::vector<unsigned>& other_levels) {
    const auto state = static_cast<GdkModifierType>(event->state);
    KeyPress key;
    key.keyval = gdk_keyval_to_lower(event->keyval);
    key.ctrl = (state & GDK_CONTROL_MASK) != 0;
    key.shift = (state & GDK_SHIFT_MASK) != 0;
    key.alt = (state & GDK_MOD1_MASK) != 0;
    key.super = (state & (GDK_SUPER_MASK | GDK_HYPER_MASK | GDK_META_MASK)) != 0;
    GdkKeymap* keymap = gdk_keymap_get_for_display(gdk_display_get_default());
    GdkKeymapKey* raw_keys = nullptr;
    guint* raw_keyvals = nullptr;
    gint n = 0;
    if (keymap && gdk_keymap_get_entries_for_keycode(keymap, event->hardware_keycode, &raw_keys,
                                                     &raw_keyvals, &n)) {
        std::unique_ptr<GdkKeymapKey, GFree> keys(raw_keys);
        std::unique_ptr<guint, GFree> keyvals(raw_keyvals);
        for (gint i = 0; i < n; ++i) {
            const unsigned keyval = gdk_keyval_to_lower(keyvals.get()[i]);
            const GdkKeymapKey& at = keys.get()[i];
            if (at.group == event->group && at.level > 0) other_levels.push_back(keyval);
            if (at.group == 0 && at.level == 0) key.first_layout = keyval;
        }
    }
    key.other_levels = other_levels;
    return key;
}

void toggle_fullscreen(GtkWindow* window) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_FULLSCREEN))
        gtk_window_unfullscreen(window);
    else
        gtk_window_fullscreen(window);
}

// The page runs the action through its command registry. Before it listens (the first
// screen, while the interface loads) the window still closes and goes full screen.
void run_shortcut(GtkWindow* window, WindowShortcut shortcut) {
    const std::string event(kShortcutEvent);
    if (router_listening(event)) {
        emit_transient(event, json(std::string(shortcut_action(shortcut))));
    } else if (shortcut == WindowShortcut::Quit) {
        request_main_close();
    } else if (shortcut == WindowShortcut::Fullscreen) {
        toggle_fullscreen(window);
    }
}

// A shortcut's key stays the window's until it is released: its repeats are swallowed even
// once the modifier is let go first (a chord released Ctrl first, or a key the machine was
// slow to release), so they never reach the page as characters.
gboolean on_key_press(GtkWidget* widget, GdkEventKey* event, gpointer) {
    if (held_keys().contains(event->hardware_keycode)) return TRUE;
    std::vector<unsigned> other_levels;
    auto shortcut = match_window_shortcut(describe(event, other_levels));
    if (!shortcut) return FALSE;
    held_keys().insert(event->hardware_keycode);
    run_shortcut(GTK_WINDOW(widget), *shortcut);
    return TRUE;
}

gboolean on_key_release(GtkWidget*, GdkEventKey* event, gpointer) {
    return held_keys().erase(event->hardware_keycode) > 0 ? TRUE : FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer) {
    held_keys().clear();  // a release while another window has the keyboard never comes
    return FALSE;
}

// ---- resize grips ------------------------------------------------------------------------

constexpr int kEdge = 5;
constexpr int kCorner = 12;

struct Grip {
    GdkWindowEdge edge;
    const char* cursor;
    GtkAlign halign, valign;
    int width, height;  // -1: the window's width or height
};

// Corners last, so they lie above the edges they overlap.
constexpr std::array<Grip, 8> kGrips{{
    {GDK_WINDOW_EDGE_NORTH, "n-resize", GTK_ALIGN_FILL, GTK_ALIGN_START, -1, kEdge},
    {GDK_WINDOW_EDGE_SOUTH, "s-resize", GTK_ALIGN_FILL, GTK_ALIGN_END, -1, kEdge},
    {GDK_WINDOW_EDGE_WEST, "w-resize", GTK_ALIGN_START, GTK_ALIGN_FILL, kEdge, -1},
    {GDK_WINDOW_EDGE_EAST, "e-resize", GTK_ALIGN_END, GTK_ALIGN_FILL, kEdge, -1},
    {GDK_WINDOW_EDGE_NORTH_WEST, "nw-resize", GTK_ALIGN_START, GTK_ALIGN_START, kCorner, kCorner},
    {GDK_WINDOW_EDGE_NORTH_EAST, "ne-resize", GTK_ALIGN_END, GTK_ALIGN_START, kCorner, kCorner},
    {GDK_WINDOW_EDGE_SOUTH_WEST, "sw-resize", GTK_ALIGN_START, GTK_ALIGN_END, kCorner, kCorner},
    {GDK_WINDOW_EDGE_SOUTH_EAST, "se-resize", GTK_ALIGN_END, GTK_ALIGN_END, kCorner, kCorner},
}};

constexpr auto kNotRestored = static_cast<GdkWindowState>(
    GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN | GDK_WINDOW_STATE_TILED |
    GDK_WINDOW_STATE_TOP_TILED | GDK_WINDOW_STATE_BOTTOM_TILED | GDK_WINDOW_STATE_LEFT_TILED |
    GDK_WINDOW_STATE_RIGHT_TILED);

// The grip boxes have no window of their own: the overlay gives each a window of exactly its
// size, which carries the cursor.
void on_grip_realize(GtkWidget* box, gpointer data) {
    const auto* grip = static_cast<const Grip*>(data);
    GdkWindow* window = gtk_widget_get_window(box);
    GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(window), grip->cursor);
    gdk_window_set_cursor(window, cursor);
    if (cursor) g_object_unref(cursor);
}

gboolean on_grip_press(GtkWidget* box, GdkEventButton* event, gpointer data) {
    if (event->button != GDK_BUTTON_PRIMARY || event->type != GDK_BUTTON_PRESS) return FALSE;
    const auto* grip = static_cast<const Grip*>(data);
    auto* window = GTK_WINDOW(gtk_widget_get_toplevel(box));
    gtk_window_begin_resize_drag(window, grip->edge, static_cast<gint>(event->button),
                                 static_cast<gint>(event->x_root), static_cast<gint>(event->y_root),
                                 event->time);
    return TRUE;
}

gboolean on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer overlay) {
    const bool restored = (event->new_window_state & kNotRestored) == 0;
    GList* children = gtk_container_get_children(GTK_CONTAINER(overlay));
    for (GList* c = children; c; c = c->next) {
        auto* child = GTK_WIDGET(c->data);
        if (g_object_get_data(G_OBJECT(child), "zorvik-grip"))
            gtk_widget_set_visible(child, restored);
    }
    g_list_free(children);
    return FALSE;
}

}  // namespace

void install_window_shortcuts(GtkWindow* window) {
    // Connected ahead of the window's own handler, which hands the key to the focused widget.
    g_signal_connect(window, "key-press-event", G_CALLBACK(on_key_press), nullptr);
    g_signal_connect(window, "key-release-event", G_CALLBACK(on_key_release), nullptr);
    g_signal_connect(window, "focus-out-event", G_CALLBACK(on_focus_out), nullptr);
}

void add_with_resize_grips(GtkWindow* window, GtkWidget* content) {
    GtkWidget* overlay = gtk_overlay_new();
    gtk_container_add(GTK_CONTAINER(overlay), content);
    for (const Grip& grip : kGrips) {
        GtkWidget* box = gtk_event_box_new();
        gtk_event_box_set_visible_window(GTK_EVENT_BOX(box), FALSE);
        gtk_widget_set_halign(box, grip.halign);
        gtk_widget_set_valign(box, grip.valign);
        gtk_widget_set_size_request(box, grip.width, grip.height);
        gtk_widget_add_events(box, GDK_BUTTON_PRESS_MASK);
        gtk_widget_set_no_show_all(box, TRUE);  // shown by the window's state, not show_all
        gtk_widget_show(box);
        g_object_set_data(G_OBJECT(box), "zorvik-grip", const_cast<Grip*>(&grip));
        g_signal_connect(box, "realize", G_CALLBACK(on_grip_realize), const_cast<Grip*>(&grip));
        g_signal_connect(box, "button-press-event", G_CALLBACK(on_grip_press),
                         const_cast<Grip*>(&grip));
        gtk_overlay_add_overlay(GTK_OVERLAY(overlay), box);
    }
    g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), overlay);
    gtk_container_add(GTK_CONTAINER(window), overlay);
}

}  // namespace zorvik::shell
