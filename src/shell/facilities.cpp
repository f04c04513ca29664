/*
 * Serves the page's built-in commands from one static table keyed by command name: window control,
 * monitors, events, OS and app facts, dialogs, clipboard, URLs, logging and paths. call_facility
 * first answers two automation-only commands. It then refuses any command granted() rejects, looks
 * the name up, runs its body and turns a thrown exception into an error reply. Each body answers
 * through the Respond it gets, either before returning or later from a GTK callback that owns a
 * heap copy of it. The window is fetched anew on each call, and the open file dialog is kept in a
 * global so automation can answer it.
 */
#include "shell/facilities.hpp"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <map>
#include <memory>

#include "shell/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/permissions.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace zorvik::shell {

namespace {

using Respond = std::function<void(Reply)>;
using Body = std::function<void(const json& args, Respond& respond)>;

// Error replies carry a JSON string, and ok() with no argument answers null.
Reply fail(std::string text) { return std::unexpected(json(std::move(text))); }
Reply ok(json value = nullptr) { return json(std::move(value)); }

// ---- argument helpers: a wrong type is refused with the key's name --------------------------

std::expected<std::string, std::string> text_arg(const json& args, const char* key,
                                                 std::string_view cmd) {
    // A missing key, a wrong type and non-object args all give the same message, naming the key
    // and the command.
    if (args.is_object()) {
        auto it = args.find(key);
        if (it != args.end() && it->is_string()) return it->get<std::string>();
    }
    return std::unexpected(
        fmt::format("invalid args `{}` for command `{}`: expected a string", key, cmd));
}

// Unlike text_arg, absence or a wrong type here is not an error, only an empty result.
std::optional<std::string> opt_text(const json& args, const char* key) {
    if (!args.is_object()) return std::nullopt;
    auto it = args.find(key);
    if (it == args.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

// A non-boolean value, such as the string "true", yields the fallback.
bool flag(const json& args, const char* key, bool fallback = false) {
    if (!args.is_object()) return fallback;
    auto it = args.find(key);
    return it != args.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

GtkWindow* window() { return static_cast<GtkWindow*>(main_gtk_window()); }

GdkWindowState window_state() {
    GtkWindow* w = window();
    GdkWindow* gdk = w ? gtk_widget_get_window(GTK_WIDGET(w)) : nullptr;
    // Before the window is realized it has no GdkWindow, so every state bit reads as unset.
    return gdk ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

int scale() {
    GtkWindow* w = window();
    // The scale is 1 when there is no window.
    return w ? gtk_widget_get_scale_factor(GTK_WIDGET(w)) : 1;
}

// Wraps a window command: without the window there is nothing to act on.
Body on_window(std::function<Reply(GtkWindow*, const json&)> f) {
    // The window is looked up each time the command runs, not when the table is built, so the same
    // body works once the window exists.
    return [f = std::move(f)](const json& args, Respond& respond) {
        GtkWindow* w = window();
        respond(w ? f(w, args) : fail("the window main does not exist"));
    };
}

// GDK reports geometry in logical pixels, and multiplying by the monitor's integer scale gives
// device pixels. A 1920x1080 logical monitor at factor 2 is reported as 3840x2160.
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
    // Without a primary monitor this falls back to the first one, and the result is null when
    // there is none.
    return m ? m : gdk_display_get_monitor(d, 0);
}

std::string theme_name() {
    gboolean prefer_dark = FALSE;
    gchar* name = nullptr;
    g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &prefer_dark,
                 "gtk-theme-name", &name, nullptr);
    std::string theme = name ? name : "";
    g_free(name);
    // The theme counts as dark when GTK prefers a dark theme, or when the theme name contains
    // "dark" or "Dark", as in "Adwaita-dark".
    bool dark = prefer_dark || theme.find("dark") != std::string::npos ||
                theme.find("Dark") != std::string::npos;
    return dark ? "dark" : "light";
}

// ---- dialogs ------------------------------------------------------------------------------

void add_filters(GtkFileChooser* chooser, const json& args) {
    // Absent or non-array filters leave the chooser unfiltered. Entries that are not objects and
    // extensions that are not strings are skipped.
    auto it = args.is_object() ? args.find("filters") : args.end();
    if (it == args.end() || !it->is_array()) return;
    for (const auto& f : *it) {
        if (!f.is_object()) continue;
        GtkFileFilter* filter = gtk_file_filter_new();
        auto name = f.find("name");
        if (name != f.end() && name->is_string())
            gtk_file_filter_set_name(filter, name->get_ref<const std::string&>().c_str());
        auto exts = f.find("extensions");
        if (exts != f.end() && exts->is_array()) {
            for (const auto& e : *exts) {
                if (e.is_string())
                    gtk_file_filter_add_pattern(filter, ("*." + e.get<std::string>()).c_str());
            }
        }
        gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
}

// Lives on the heap from show until the response handler or the automation answer, whichever comes
// first, deletes it through finish_file_dialog.
struct PendingFileDialog {
    Respond respond;
    bool multiple;
    json request;  // the page's arguments, for the automation answer below
};

// The file dialog on screen, so that under automation the test driving the window can answer
// it: a GTK chooser is a window of its own, out of the WebDriver session's reach.
struct OpenFileDialog {
    GtkFileChooserNative* dialog = nullptr;
    PendingFileDialog* pending = nullptr;
} g_open_file_dialog;

// Clears the global only if it still names this dialog, answers the page, then drops the reference
// taken by gtk_file_chooser_native_new.
void finish_file_dialog(GtkFileChooserNative* dialog, PendingFileDialog* p, json result) {
    std::unique_ptr<PendingFileDialog> pending(p);
    if (g_open_file_dialog.dialog == dialog) g_open_file_dialog = {};
    pending->respond(json(std::move(result)));
    g_object_unref(dialog);
}

// Save and open: a native chooser, answered when the user is done (null when cancelled).
void file_dialog(const json& args, Respond& respond, GtkFileChooserAction action) {
    std::string title =
        opt_text(args, "title").value_or(action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // Multiple selection applies only to open and folder choosers, never to save.
    bool multiple = action != GTK_FILE_CHOOSER_ACTION_SAVE && flag(args, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // A directory becomes the current folder. Any other path gives its parent as the folder and,
    // for save, its last component as the proposed name: "/home/u/a.txt" opens in /home/u offering
    // a.txt. A path that does not exist is not a directory.
    if (auto def = opt_text(args, "defaultPath")) {
        std::filesystem::path p(*def);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            gtk_file_chooser_set_current_folder(chooser, p.c_str());
        } else {
            if (p.has_parent_path())
                gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
    }
    add_filters(chooser, args);

    // Released to a raw pointer because the C signal carries only a gpointer. finish_file_dialog
    // wraps it in a unique_ptr again.
    auto* pending =
        std::make_unique<PendingFileDialog>(PendingFileDialog{std::move(respond), multiple, args})
            .release();  // the response takes it back
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                         auto* pending = static_cast<PendingFileDialog*>(p);
                         json result = nullptr;
                         // Any response other than accept, including closing the chooser, answers
                         // null.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             json list = json::array();
                             for (GSList* f = files; f; f = f->next) {
                                 list.push_back(static_cast<char*>(f->data));
                                 // Each filename is copied into the JSON before its GLib string is
                                 // freed.
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                             // A single-selection chooser answers the first path as a string. A
                             // multiple-selection one answers an array, possibly empty.
                             if (pending->multiple)
                                 result = std::move(list);
                             else if (!list.empty())
                                 result = list.front();
                         }
                         finish_file_dialog(GTK_FILE_CHOOSER_NATIVE(d), pending, std::move(result));
                     }),
                     pending);
    // Only the most recently shown dialog is remembered here.
    g_open_file_dialog = {dialog, pending};
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Automation only: closes the open file dialog as if the user had chosen `path` (null: cancel)
// and answers with the dialog's own request and the name it offered, for the test to check.
void answer_file_dialog(const json& args, Respond& respond) {
    GtkFileChooserNative* dialog = g_open_file_dialog.dialog;
    PendingFileDialog* pending = g_open_file_dialog.pending;
    // With no dialog open, this answers an error and changes nothing.
    if (!dialog) return respond(fail("no file dialog is open"));
    // The response handler is disconnected first, so hiding the dialog cannot also run it and
    // finish the same pending twice.
    g_signal_handlers_disconnect_by_data(dialog, pending);
    gchar* offered = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    // The page's original arguments and the name the chooser offered are captured before the
    // dialog is torn down.
    json seen = {{"request", pending->request}, {"currentName", offered ? json(offered) : json()}};
    g_free(offered);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    json chosen = args.is_object() && args.contains("path") && args["path"].is_string()
                      ? args["path"]
                      : json();
    // A multiple-selection request gets an array, as a real answer would: "/tmp/x" becomes
    // ["/tmp/x"], and null stays null for cancel.
    if (pending->multiple && chosen.is_string()) chosen = json::array({chosen});
    finish_file_dialog(dialog, pending, std::move(chosen));
    // The page waiting on the dialog is answered first, then the automation command itself, with
    // what the dialog held.
    respond(ok(std::move(seen)));
}

// Message, ask and confirm: a modal message box answered with the user's choice.
void message_dialog(const json& args, Respond& respond, GtkButtonsType buttons) {
    auto text = text_arg(args, "message", "plugin:dialog|message");
    if (!text) {
        respond(fail(text.error()));
        return;
    }
    // Kinds other than error and warning fall back to info.
    std::string kind = opt_text(args, "kind").value_or("info");
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    // For ask and confirm, an info kind is shown as a question. Error and warning keep their own
    // type.
    if (buttons != GTK_BUTTONS_OK && kind == "info") type = GTK_MESSAGE_QUESTION;
    GtkWidget* dialog =
        gtk_message_dialog_new(window(), GTK_DIALOG_MODAL, type, buttons, "%s", text->c_str());
    if (auto title = opt_text(args, "title"))
        gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    auto* pending =
        std::make_unique<Respond>(std::move(respond)).release();  // the response takes it back
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         std::unique_ptr<Respond> respond(static_cast<Respond*>(p));
                         // OK (message, confirm) or Yes (ask) answers true. Cancel, No or closing
                         // the box answers false, so closing a message box also answers false.
                         bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                         (*respond)(json(yes));
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

// ---- the facility table ---------------------------------------------------------------------

const std::map<std::string, Body, std::less<>>& bodies() {
    // Built on first use and read-only afterwards. call_facility and served_facility_commands both
    // read it.
    static const std::map<std::string, Body, std::less<>> table = [] {
        std::map<std::string, Body, std::less<>> t;

        // window
        t["plugin:window|close"] = on_window([](GtkWindow*, const json&) {
            // Closing is handed to request_main_close, and the reply does not wait for the window
            // to go.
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
        // The public and internal toggle names share one body. The drag-region script calls the
        // internal one on a double click.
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
            auto it = args.is_object() ? args.find("value") : args.end();
            if (it == args.end() || !it->is_boolean()) {
                return fail(
                    "invalid args `value` for command `plugin:window|set_fullscreen`: expected a "
                    "boolean");
            }
            if (it->get<bool>())
                gtk_window_fullscreen(w);
            else
                gtk_window_unfullscreen(w);
            return ok();
        });
        t["plugin:window|start_dragging"] = on_window([](GtkWindow* w, const json&) {
            GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
            GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display));
            gint x = 0, y = 0;
            gdk_device_get_position(pointer, nullptr, &x, &y);
            // Starts a window-manager move with button 1 at the pointer's current root position.
            // The page only decides when, after the pointer has moved at least 3 pixels with the
            // button held.
            gtk_window_begin_move_drag(w, 1, x, y, GDK_CURRENT_TIME);
            return ok();
        });
        auto state_is = [](GdkWindowState bit) {
            return on_window(
                [bit](GtkWindow*, const json&) { return ok((window_state() & bit) != 0); });
        };
        t["plugin:window|is_fullscreen"] = state_is(GDK_WINDOW_STATE_FULLSCREEN);
        t["plugin:window|is_minimized"] = state_is(GDK_WINDOW_STATE_ICONIFIED);
        t["plugin:window|is_maximized"] = on_window(
            [](GtkWindow* w, const json&) { return ok(bool(gtk_window_is_maximized(w))); });
        t["plugin:window|is_focused"] =
            on_window([](GtkWindow* w, const json&) { return ok(bool(gtk_window_is_active(w))); });
        t["plugin:window|is_visible"] = on_window([](GtkWindow* w, const json&) {
            return ok(bool(gtk_widget_is_visible(GTK_WIDGET(w))));
        });
        t["plugin:window|is_decorated"] = on_window(
            [](GtkWindow* w, const json&) { return ok(bool(gtk_window_get_decorated(w))); });
        t["plugin:window|is_resizable"] = on_window(
            [](GtkWindow* w, const json&) { return ok(bool(gtk_window_get_resizable(w))); });
        t["plugin:window|is_enabled"] = on_window([](GtkWindow* w, const json&) {
            return ok(bool(gtk_widget_is_sensitive(GTK_WIDGET(w))));
        });
        for (const char* name : {"plugin:window|is_maximizable", "plugin:window|is_minimizable",
                                 "plugin:window|is_closable"}) {
            // These three answer true without asking GTK.
            t[name] = on_window([](GtkWindow*, const json&) { return ok(true); });
        }
        // Always-on-top always answers false.
        t["plugin:window|is_always_on_top"] =
            on_window([](GtkWindow*, const json&) { return ok(false); });
        t["plugin:window|title"] = on_window([](GtkWindow* w, const json&) {
            const char* title = gtk_window_get_title(w);
            return ok(title ? title : "");
        });
        t["plugin:window|theme"] =
            on_window([](GtkWindow*, const json&) { return ok(theme_name()); });
        t["plugin:window|scale_factor"] =
            on_window([](GtkWindow*, const json&) { return ok(scale()); });
        // Inner and outer size both come from the GTK window size, scaled to device pixels:
        // 1000x700 at scale 2 gives 2000x1400.
        auto size = [](GtkWindow* w, const json&) {
            gint width = 0, height = 0;
            gtk_window_get_size(w, &width, &height);
            return ok(json{{"width", width * scale()}, {"height", height * scale()}});
        };
        t["plugin:window|inner_size"] = on_window(size);
        t["plugin:window|outer_size"] = on_window(size);
        // Both position names give the GTK window position multiplied by the window's scale
        // factor.
        auto position = [](GtkWindow* w, const json&) {
            gint x = 0, y = 0;
            gtk_window_get_position(w, &x, &y);
            return ok(json{{"x", x * scale()}, {"y", y * scale()}});
        };
        t["plugin:window|inner_position"] = on_window(position);
        t["plugin:window|outer_position"] = on_window(position);
        t["plugin:window|current_monitor"] = on_window([](GtkWindow* w, const json&) {
            GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
            GdkDisplay* d = gtk_widget_get_display(GTK_WIDGET(w));
            // While the window has no GdkWindow, the primary monitor is reported instead.
            return ok(
                monitor_json(gdk ? gdk_display_get_monitor_at_window(d, gdk) : primary_monitor()));
        });
        t["plugin:window|primary_monitor"] = [](const json&, Respond& r) {
            r(ok(monitor_json(primary_monitor())));
        };
        t["plugin:window|available_monitors"] = [](const json&, Respond& r) {
            json list = json::array();
            if (GdkDisplay* d = gdk_display_get_default()) {
                for (int i = 0; i < gdk_display_get_n_monitors(d); ++i)
                    list.push_back(monitor_json(gdk_display_get_monitor(d, i)));
            }
            r(ok(std::move(list)));
        };
        t["plugin:window|monitor_from_point"] = [](const json& args, Respond& r) {
            GdkDisplay* d = gdk_display_get_default();
            // Missing or non-numeric coordinates count as 0. The point is taken as device pixels
            // and divided by the window's scale before the GDK lookup, so x 3000 at scale 2 looks
            // up 1500.
            double x = args.is_object() && args.value("x", json()).is_number()
                           ? args["x"].get<double>()
                           : 0;
            double y = args.is_object() && args.value("y", json()).is_number()
                           ? args["y"].get<double>()
                           : 0;
            int f = scale();
            r(ok(d ? monitor_json(gdk_display_get_monitor_at_point(d, int(x) / f, int(y) / f))
                   : json(nullptr)));
        };
        t["plugin:window|cursor_position"] = [](const json&, Respond& r) {
            GdkDisplay* d = gdk_display_get_default();
            gint x = 0, y = 0;
            if (d)
                gdk_device_get_position(gdk_seat_get_pointer(gdk_display_get_default_seat(d)),
                                        nullptr, &x, &y);
            // Without a display the position stays 0,0.
            r(ok(json{{"x", x * scale()}, {"y", y * scale()}}));
        };
        t["plugin:window|get_all_windows"] = [](const json&, Respond& r) {
            // Only one window, named main, can exist.
            r(ok(window() ? json::array({"main"}) : json::array()));
        };

        // events
        auto event_name = [](const json& args, std::string_view cmd) {
            return text_arg(args, "event", cmd);
        };
        t["plugin:event|listen"] = [event_name](const json& args, Respond& r) {
            auto name = event_name(args, "plugin:event|listen");
            // An empty name is answered ok but is not registered with the router.
            if (name && !name->empty()) router_listen(*name);
            r(name ? ok() : fail(name.error()));
        };
        t["plugin:event|unlisten"] = [event_name](const json& args, Respond& r) {
            auto name = event_name(args, "plugin:event|unlisten");
            if (name) router_unlisten(*name);
            r(name ? ok() : fail(name.error()));
        };
        auto emit = [event_name](const json& args, Respond& r) {
            auto name = event_name(args, "plugin:event|emit");
            if (!name) return r(fail(name.error()));
            auto payload = args.find("payload");
            // A valid name implies args is an object, so find is safe to call here. A missing
            // payload is sent as the JSON text null, and the router carries serialized text.
            router_emit(*name, payload == args.end() ? std::string("null") : dump_json(*payload));
            r(ok());
        };
        t["plugin:event|emit"] = emit;
        t["plugin:event|emit_to"] = emit;  // one window: every target is `main`

        // operating system and application facts
        for (const char* key :
             {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}) {
            // Each OS fact command recomputes every fact and returns only its own field.
            t[fmt::format("plugin:os|{}", key)] = [key](const json&, Respond& r) {
                r(ok(os_facts()[key]));
            };
        }
        t["plugin:app|name"] = [](const json&, Respond& r) { r(ok(std::string(kProductName))); };
        t["plugin:app|version"] = [](const json&, Respond& r) { r(ok(std::string(kVersion))); };
        t["plugin:app|identifier"] = [](const json&, Respond& r) {
            r(ok(std::string(kIdentifier)));
        };
        t["plugin:app|bundle_type"] = [](const json&, Respond& r) { r(ok(nullptr)); };
        t["plugin:app|shell_version"] = [](const json&, Respond& r) {
            r(ok(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                             webkit_get_minor_version(), webkit_get_micro_version())));
        };

        // dialogs
        t["plugin:dialog|save"] = [](const json& a, Respond& r) {
            file_dialog(a, r, GTK_FILE_CHOOSER_ACTION_SAVE);
        };
        t["plugin:dialog|open"] = [](const json& a, Respond& r) {
            // "directory": true turns open into a folder picker.
            file_dialog(a, r,
                        flag(a, "directory") ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                             : GTK_FILE_CHOOSER_ACTION_OPEN);
        };
        t["plugin:dialog|message"] = [](const json& a, Respond& r) {
            message_dialog(a, r, GTK_BUTTONS_OK);
        };
        t["plugin:dialog|ask"] = [](const json& a, Respond& r) {
            message_dialog(a, r, GTK_BUTTONS_YES_NO);
        };
        t["plugin:dialog|confirm"] = [](const json& a, Respond& r) {
            message_dialog(a, r, GTK_BUTTONS_OK_CANCEL);
        };

        // clipboard
        t["plugin:clipboard-manager|write_text"] = [](const json& args, Respond& r) {
            auto text = text_arg(args, "text", "plugin:clipboard-manager|write_text");
            if (!text) return r(fail(text.error()));
            GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
            // The length is passed explicitly, and gtk_clipboard_store asks a clipboard manager to
            // keep the text after the process ends.
            gtk_clipboard_set_text(cb, text->data(), static_cast<gint>(text->size()));
            gtk_clipboard_store(cb);
            r(ok());
        };
        t["plugin:clipboard-manager|read_text"] = [](const json&, Respond& r) {
            // The reply arrives in GTK's callback, which frees the heap Respond. Unavailable text
            // answers an empty string.
            auto* pending = std::make_unique<Respond>(std::move(r)).release();
            gtk_clipboard_request_text(
                gtk_clipboard_get(GDK_SELECTION_CLIPBOARD),
                +[](GtkClipboard*, const gchar* text, gpointer p) {
                    std::unique_ptr<Respond> respond(static_cast<Respond*>(p));
                    (*respond)(json(text ? text : ""));
                },
                pending);
        };

        // opener: web, mail and phone addresses only
        t["plugin:opener|open_url"] = [](const json& args, Respond& r) {
            auto url = text_arg(args, "url", "plugin:opener|open_url");
            if (!url) return r(fail(url.error()));
            bool allowed = false;
            for (std::string_view scheme : {"http://", "https://", "mailto:", "tel:"}) {
                if (url->size() > scheme.size() &&
                    std::string_view(*url).substr(0, scheme.size()) == scheme)
                    allowed = true;
            }
            if (!allowed) {
                return r(fail(fmt::format(
                    "Not allowed to open url {}: only http, https, mailto and tel addresses",
                    *url)));
            }
            SpawnOptions opt;
            // xdg-open's output is discarded. The reply only tells whether it could be started,
            // not whether the address opened.
            opt.argv = {"xdg-open", *url};
            opt.out = Stdio::Null;
            opt.err = Stdio::Null;
            auto started = spawn_detached(std::move(opt));
            r(started ? ok() : fail(fmt::format("Failed to open url: {}", started.error())));
        };

        // updater: configured inactive, with no endpoints
        for (const char* cmd : {"check", "download", "download_and_install", "install"}) {
            // Every updater command fails with the same text.
            t[fmt::format("plugin:updater|{}", cmd)] = [](const json&, Respond& r) {
                r(fail("the updater is not active: no update endpoints are configured"));
            };
        }

        // process control: both end the process through the exit path (no restart)
        t["plugin:process|exit"] = [](const json&, Respond&) { end_process(); };
        // Neither body calls respond.
        t["plugin:process|restart"] = [](const json&, Respond&) { end_process(); };

        // the application menu: the page keeps its model here; on Linux nothing native is
        // shown and no accelerator is installed, so the page's own key handling is the only one.
        t["plugin:menu|new"] = [](const json&, Respond& r) {
            // Each new menu gets the next id, counting up from 1 for the life of the process.
            // Nothing else about the menu is stored.
            static std::uint32_t next = 1;
            r(ok(json{{"rid", next++}}));
        };
        t["plugin:menu|set_as_app_menu"] = [](const json&, Respond& r) { r(ok()); };

        // the interface log
        t["plugin:log|log"] = [](const json& args, Respond& r) {
            auto message = text_arg(args, "message", "plugin:log|log");
            if (!message) return r(fail(message.error()));
            auto lv = args.find("level");
            // Level 5 or more maps to error, 4 to warn, 3 to info and anything lower to debug. A
            // missing or non-integer level counts as 3.
            int level = lv != args.end() && lv->is_number_integer() ? lv->get<int>() : 3;
            log::Level l = level >= 5   ? log::Level::Error
                           : level == 4 ? log::Level::Warn
                           : level == 3 ? log::Level::Info
                                        : log::Level::Debug;
            // Written under the "webview" source with the chosen level.
            log::write("webview", l, log::escape_control(*message));
            r(ok());
        };

        // paths
        namespace fs = std::filesystem;
        auto path_arg = [](const json& args, std::string_view cmd) {
            return text_arg(args, "path", cmd);
        };
        t["plugin:path|basename"] = [path_arg](const json& a, Respond& r) {
            auto p = path_arg(a, "plugin:path|basename");
            r(p ? ok(fs::path(*p).filename().string()) : fail(p.error()));
        };
        t["plugin:path|dirname"] = [path_arg](const json& a, Respond& r) {
            auto p = path_arg(a, "plugin:path|dirname");
            r(p ? ok(fs::path(*p).parent_path().string()) : fail(p.error()));
        };
        t["plugin:path|extname"] = [path_arg](const json& a, Respond& r) {
            auto p = path_arg(a, "plugin:path|extname");
            // extname drops the leading dot: "a/b.tar.gz" gives "gz", and a name with no extension
            // gives an empty string.
            std::string ext = p ? fs::path(*p).extension().string() : std::string();
            r(p ? ok(ext.empty() ? ext : ext.substr(1)) : fail(p.error()));
        };
        t["plugin:path|is_absolute"] = [path_arg](const json& a, Respond& r) {
            auto p = path_arg(a, "plugin:path|is_absolute");
            r(p ? ok(fs::path(*p).is_absolute()) : fail(p.error()));
        };
        t["plugin:path|normalize"] = [path_arg](const json& a, Respond& r) {
            auto p = path_arg(a, "plugin:path|normalize");
            // Purely lexical and never checks the file system: "a/./b/../c" gives "a/c".
            r(p ? ok(fs::path(*p).lexically_normal().string()) : fail(p.error()));
        };
        auto join = [](bool absolute) {
            return [absolute](const json& a, Respond& r) {
                auto it = a.is_object() ? a.find("paths") : a.end();
                if (it == a.end() || !it->is_array())
                    return r(fail("invalid args `paths`: expected an array of strings"));
                // resolve starts from the current directory and join from an empty path. An
                // absolute piece replaces everything before it, as operator/= does. In /home,
                // resolve ["x","../y"] gives /home/y.
                fs::path out = absolute ? fs::current_path() : fs::path();
                for (const auto& piece : *it) {
                    if (!piece.is_string())
                        return r(fail("invalid args `paths`: expected an array of strings"));
                    out /= piece.get<std::string>();
                }
                r(ok(out.lexically_normal().string()));
            };
        };
        t["plugin:path|join"] = join(false);
        t["plugin:path|resolve"] = join(true);
        return t;
    }();
    return table;
}

}  // namespace

// The names come out in the map's sorted order.
std::vector<std::string> served_facility_commands() {
    std::vector<std::string> names;
    for (const auto& [name, body] : bodies()) names.push_back(name);
    return names;
}

void call_facility(const FacilityCall& call, std::function<void(Reply)> respond) {
    // The two automation commands skip the grant check and the table. Without automation they fall
    // through and are handled like any other name.
    if (call.automation) {
        if (call.cmd == "plugin:bridge|ping") return respond(ok());
        if (call.cmd == "plugin:dialog|automation_answer")
            return answer_file_dialog(call.args, respond);
    }
    // The grant check comes before the lookup, so a name the grant rejects is refused even when
    // the table has it.
    if (!granted(call.cmd))
        return respond(fail(fmt::format("command {} is not allowed", call.cmd)));
    const auto& table = bodies();
    auto it = table.find(call.cmd);
    if (it == table.end())
        return respond(fail(fmt::format("{} is not supported on this platform", call.cmd)));
    // A std::exception thrown by a body becomes an error reply naming the command.
    try {
        it->second(call.args, respond);
    } catch (const std::exception& e) {
        respond(fail(fmt::format("command {} failed: {}", call.cmd, e.what())));
    }
}

}  // namespace zorvik::shell
