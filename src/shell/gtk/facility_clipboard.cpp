/*
 * Registers the clipboard commands: writing text to the clipboard, and reading either the
 * clipboard or the primary selection.
 */
#include <gtk/gtk.h>

#include <memory>
#include <utility>

#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

void add_clipboard(Table& t) {
    // clipboard
    t["plugin:clipboard-manager|write_text"] = [](const json& args, Respond& r) {
        auto text = text_arg(args, "text", "plugin:clipboard-manager|write_text");
        if (!text) return r(fail(text.error()));
        GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
        gtk_clipboard_set_text(cb, text->data(), static_cast<gint>(text->size()));
        // Stores the text so that it can outlive the application when a clipboard manager is
        // running.
        gtk_clipboard_store(cb);
        r(ok());
    };
    // The clipboard, and the primary selection (the text last selected) for a middle click.
    for (auto [name, selection] :
         {std::pair{"plugin:clipboard-manager|read_text", GDK_SELECTION_CLIPBOARD},
          std::pair{"plugin:clipboard-manager|read_primary_text", GDK_SELECTION_PRIMARY}}) {
        // Each body captures its selection by value, so the loop yields two commands that differ
        // only in which selection they read.
        t[name] = [selection](const json&, Respond& r) {
            // The read answers later, from GTK's callback, so the responder moves to the heap. The
            // callback takes it back into a unique_ptr and frees it after answering once.
            auto* pending = std::make_unique<Respond>(std::move(r)).release();
            gtk_clipboard_request_text(
                gtk_clipboard_get(selection),
                +[](GtkClipboard*, const gchar* text, gpointer p) {
                    std::unique_ptr<Respond> respond(static_cast<Respond*>(p));
                    (*respond)(json(text ? text : ""));
                },
                pending);
        };
    }
}

}  // namespace zorvik::shell::facility
