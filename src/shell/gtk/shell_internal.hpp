// What the shell's own files share: its handle, the main-loop helper, the event router and
// byte pump, and the signal handlers each file defines for the window and the web view.
// Main thread only, unless said otherwise.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "shell/event_router.hpp"
#include "shell/gtk/app_shell.hpp"
#include "shell/stream_pump.hpp"

namespace zorvik {
class Dispatcher;
}

namespace zorvik::shell {

inline constexpr std::string_view kShellLog = "zorvik_lib::shell";

template <typename T>
struct GObjectUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

// Each group of fields is written by the one file named above it; the others only read it.
struct State {
    // Written by shell.cpp's build(), once, before the window exists.
    AppConfig config;
    Dispatcher* dispatcher = nullptr;
    bool automation = false;
    bool blank_start = false;
    std::string token;
    std::string saved_theme;  // the preferences' theme at start, for the first frames
    GRef<WebKitWebContext> web_context;
    GRef<WebKitUserContentManager> content;
    // Written by main_window.cpp: set when the window is made, cleared when it is destroyed.
    GtkWidget* window = nullptr;    // owned by GTK as a toplevel
    WebKitWebView* view = nullptr;  // owned by the window
};

// ---- shell.cpp
// The shell's handle: null until build() stores it (any thread).
State* app();
// Asks the close handler whether the window `main` may close; without one it may.
bool may_close_main();
// Runs `fn` once on the main loop at `priority`, after `delay_ms` when that is not 0.
void add_once(int priority, std::function<void()> fn, guint delay_ms = 0);
// A new GBytes that owns `text` (any thread): large bodies reach WebKit without a copy.
GBytes* bytes_owning(std::string text);

// ---- page_events.cpp: event delivery to the page and the byte streams' hand-over
EventRouter& router();
StreamPump& pump();
void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer);

// ---- app_scheme.cpp: the pages and assets of the app origin
void on_app_scheme(WebKitURISchemeRequest* request, gpointer);

// ---- navigation.cpp: what the view may load, and what goes to the default browser
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer);
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer);
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer);
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer);

// ---- bridge_messages.cpp: the page's calls and their pending replies
gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer);

// ---- main_window.cpp: the window `main` and its view
void create_main_window(State& s);

// ---- automation.cpp: WebDriver sessions
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer);

}  // namespace zorvik::shell
