/*
 * Runs the file and message dialogs the page asks for. Each dialog answers asynchronously: its
 * responder goes to the heap, with the dialog's settings, and comes back when GTK emits
 * "response", which answers once and frees it. The file dialog on screen is also recorded in
 * g_open_file_dialog. Under automation, answer_file_dialog uses that record to disconnect the
 * handler, report what the dialog offered and finish it through the same finish_file_dialog.
 */
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

#include "shell/gtk/facility_gtk.hpp"

namespace zorvik::shell::facility {

namespace {

// Adds one GTK filter per object in args.filters, with its name if that is a string and a "*.ext"
// pattern for each string extension. For example, {"name":"Images","extensions":["png","jpg"]}
// gives the patterns *.png and *.jpg; entries of any other shape are skipped.
void add_filters(GtkFileChooser* chooser, const json& args) {
    // A non-object takes end() directly, so the check below finds no filters.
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

// The single exit of a file dialog. It owns and frees the pending state, and clears the record
// only if the record still names this dialog. It then answers once and drops the reference taken
// by gtk_file_chooser_native_new.
void finish_file_dialog(GtkFileChooserNative* dialog, PendingFileDialog* p, json result) {
    std::unique_ptr<PendingFileDialog> pending(p);
    if (g_open_file_dialog.dialog == dialog) g_open_file_dialog = {};
    pending->respond(json(std::move(result)));
    g_object_unref(dialog);
}

// Save and open: a native chooser, answered when the user is done (null when cancelled).
void file_dialog(const json& args, Respond& respond, GtkFileChooserAction action) {
    // An absent title becomes "Save" for a save chooser and "Open" otherwise, folder choosers
    // included.
    std::string title =
        opt_text(args, "title").value_or(action == GTK_FILE_CHOOSER_ACTION_SAVE ? "Save" : "Open");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(title.c_str(), window(), action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    // A save chooser is always single, whatever the page asks.
    bool multiple = action != GTK_FILE_CHOOSER_ACTION_SAVE && flag(args, "multiple");
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
        gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    // Without a folder of the caller's the dialog opens in the home folder, not in the
    // process's working directory.
    std::filesystem::path folder(g_get_home_dir());
    // defaultPath may name a folder, which becomes the starting folder, or a file. For a file, its
    // parent becomes the folder and, for a save, its name is offered: /tmp/notes.txt opens /tmp
    // with notes.txt filled in. An error from is_directory counts as "not a folder".
    if (auto def = opt_text(args, "defaultPath")) {
        std::filesystem::path p(*def);
        std::error_code ec;
        if (std::filesystem::is_directory(p, ec)) {
            folder = p;
        } else {
            if (p.has_parent_path()) folder = p.parent_path();
            if (action == GTK_FILE_CHOOSER_ACTION_SAVE)
                gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
        }
    }
    gtk_file_chooser_set_current_folder(chooser, folder.c_str());
    add_filters(chooser, args);

    auto* pending =
        std::make_unique<PendingFileDialog>(PendingFileDialog{std::move(respond), multiple, args})
            .release();  // the response takes it back
    g_signal_connect(dialog, "response",
                     G_CALLBACK(+[](GtkNativeDialog* d, gint response, gpointer p) {
                         auto* pending = static_cast<PendingFileDialog*>(p);
                         json result = nullptr;
                         // Any response other than ACCEPT, such as cancel or close, leaves the
                         // result null. A single choice takes the first name, and an empty list
                         // still gives null.
                         if (response == GTK_RESPONSE_ACCEPT) {
                             GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                             json list = json::array();
                             for (GSList* f = files; f; f = f->next) {
                                 list.push_back(static_cast<char*>(f->data));
                                 g_free(f->data);
                             }
                             g_slist_free(files);
                             if (pending->multiple)
                                 result = std::move(list);
                             else if (!list.empty())
                                 result = list.front();
                         }
                         finish_file_dialog(GTK_FILE_CHOOSER_NATIVE(d), pending, std::move(result));
                     }),
                     pending);
    // Recorded after the handler is connected, so answer_file_dialog finds both the dialog and the
    // pending state it must disconnect and finish.
    g_open_file_dialog = {dialog, pending};
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// Message, ask and confirm: a modal message box answered with the user's choice.
void message_dialog(const json& args, Respond& respond, GtkButtonsType buttons) {
    auto text = text_arg(args, "message", "plugin:dialog|message");
    if (!text) {
        respond(fail(text.error()));
        return;
    }
    std::string kind = opt_text(args, "kind").value_or("info");
    // kind picks the message type: "error", "warning", or info for anything else, unknown kinds
    // included.
    GtkMessageType type = kind == "error"     ? GTK_MESSAGE_ERROR
                          : kind == "warning" ? GTK_MESSAGE_WARNING
                                              : GTK_MESSAGE_INFO;
    // An info box with two buttons becomes a question. For example, ask with no kind shows as a
    // question, while ask with kind "warning" stays a warning.
    if (buttons != GTK_BUTTONS_OK && kind == "info") type = GTK_MESSAGE_QUESTION;
    GtkWidget* dialog =
        gtk_message_dialog_new(window(), GTK_DIALOG_MODAL, type, buttons, "%s", text->c_str());
    if (auto title = opt_text(args, "title"))
        gtk_window_set_title(GTK_WINDOW(dialog), title->c_str());
    auto* pending =
        std::make_unique<Respond>(std::move(respond)).release();  // the response takes it back
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint response, gpointer p) {
                         std::unique_ptr<Respond> respond(static_cast<Respond*>(p));
                         // Only OK and Yes answer true; No, Cancel and closing the box all answer
                         // false.
                         bool yes = response == GTK_RESPONSE_OK || response == GTK_RESPONSE_YES;
                         (*respond)(json(yes));
                         gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     pending);
    gtk_widget_show(dialog);
}

}  // namespace

// Automation only: closes the open file dialog as if the user had chosen `path` (null: cancel)
// and answers with the dialog's own request and the name and folder it offered, for the test
// to check.
void answer_file_dialog(const json& args, Respond& respond) {
    GtkFileChooserNative* dialog = g_open_file_dialog.dialog;
    PendingFileDialog* pending = g_open_file_dialog.pending;
    // Fails without touching anything when no file dialog is recorded.
    if (!dialog) return respond(fail("no file dialog is open"));
    // The handler is disconnected so that only the finish below answers the page's pending file
    // request.
    g_signal_handlers_disconnect_by_data(dialog, pending);
    // Read before hiding, to report the name and folder the dialog offered.
    gchar* offered = gtk_file_chooser_get_current_name(GTK_FILE_CHOOSER(dialog));
    gchar* folder = gtk_file_chooser_get_current_folder(GTK_FILE_CHOOSER(dialog));
    json seen = {{"request", pending->request},
                 {"currentName", offered ? json(offered) : json()},
                 {"currentFolder", folder ? json(folder) : json()}};
    g_free(offered);
    g_free(folder);
    gtk_native_dialog_hide(GTK_NATIVE_DIALOG(dialog));
    json chosen = args.is_object() && args.contains("path") && args["path"].is_string()
                      ? args["path"]
                      : json();
    // A multiple-choice dialog gets its single path as a one-element list, the shape the response
    // handler gives; null stays null and means cancel.
    if (pending->multiple && chosen.is_string()) chosen = json::array({chosen});
    finish_file_dialog(dialog, pending, std::move(chosen));
    // Two answers go out: the dialog's own request gets the chosen path, and this command gets
    // what the dialog offered.
    respond(ok(std::move(seen)));
}

void add_dialog(Table& t) {
    // dialogs
    t["plugin:dialog|save"] = [](const json& a, Respond& r) {
        file_dialog(a, r, GTK_FILE_CHOOSER_ACTION_SAVE);
    };
    t["plugin:dialog|open"] = [](const json& a, Respond& r) {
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
}

}  // namespace zorvik::shell::facility
