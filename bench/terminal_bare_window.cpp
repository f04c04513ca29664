// The floor of bench_terminal_window: a bare GTK window whose WebKitGTK view holds the same
// terminal widget (xterm.js with the fit and web-links add-ons and the workbench's options) in a
// box of the size given by --box=WxH, echoing every key natively: the page posts the key to a
// script-message handler, which hands it straight back with
// webkit_web_view_call_async_javascript_function, the call the app's terminal output takes.
// WebKitWebDriver starts it with --automation; the add-ons come from the interface's
// node_modules (ZORVIK_BENCH_NODE_MODULES).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// One window, view and content manager per process, made on the first automation request and
// reused.
GtkWidget* window = nullptr;
WebKitWebView* view = nullptr;
WebKitUserContentManager* content = nullptr;
// Parsed as width, the letter x, height; --box= overrides it.
std::string box = "480x930";

constexpr const char* kPage = R"(<!doctype html>
<html><head><meta charset="utf-8">
<link rel="stylesheet" href="@xterm/xterm/css/xterm.css">
<style>html, body { margin: 0; height: 100%; background: #0a0a0a; }
#box { width: @W@px; height: @H@px; padding: 4px; box-sizing: border-box; background: #0a1a2e; }</style>
<script src="@xterm/xterm/lib/xterm.js"></script>
<script src="@xterm/addon-fit/lib/addon-fit.js"></script>
<script src="@xterm/addon-web-links/lib/addon-web-links.js"></script>
</head><body><div id="box" data-testid="terminal"></div><script>
const term = new Terminal({ fontSize: 13, fontFamily: 'Menlo, Monaco, "DejaVu Sans Mono", "Courier New", monospace',
  cursorBlink: true, allowProposedApi: true,
  theme: { background: "#0a1a2e", foreground: "#e8ddd0", cursor: "#e8ddd0", selectionBackground: "#e8ddd040" } });
const fit = new FitAddon.FitAddon();
term.loadAddon(fit);
term.loadAddon(new WebLinksAddon.WebLinksAddon());
const node = document.getElementById("box");
term.open(node);
fit.fit();
node.terminal = term;
const encoder = new TextEncoder();
term.onData((d) => window.webkit.messageHandlers.echo.postMessage(d));
window.__echo = (d) => term.write(encoder.encode(d));
term.focus();
</script></body></html>)";

std::string replaced(std::string s, std::string_view key, const std::string& value) {
    // The search resumes after the inserted value, so a value that contains the key is not
    // replaced again; "@W@px" with "480" becomes "480px".
    for (auto at = s.find(key); at != std::string::npos; at = s.find(key, at + value.size()))
        s.replace(at, key.size(), value);
    return s;
}

void on_echo(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    char* text = jsc_value_to_string(value);
    GVariantDict args;
    g_variant_dict_init(&args, nullptr);
    // The "s" format copies text into the dictionary, so freeing it after the call is fine.
    g_variant_dict_insert(&args, "d", "s", text);
    // A length of -1 marks the body as NUL-terminated; no callback is passed, so the result of the
    // echo is not waited for.
    webkit_web_view_call_async_javascript_function(view, "window.__echo(d)", -1,
                                                   g_variant_dict_end(&args), nullptr, nullptr,
                                                   nullptr, nullptr, nullptr);
    g_free(text);
}

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer) {
    // Later create-web-view requests get the same view instead of another window.
    if (view) return view;
    window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "echo");
    g_signal_connect(content, "script-message-received::echo", G_CALLBACK(on_echo), nullptr);
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content,
                                        "is-controlled-by-automation", TRUE, nullptr));
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    auto x = box.find('x');
    std::string page = replaced(replaced(kPage, "@W@", box.substr(0, x)), "@H@", box.substr(x + 1));
    const char* modules = std::getenv("ZORVIK_BENCH_NODE_MODULES");
    std::string base = std::string("file://") + (modules ? modules : ".") + "/";
    webkit_web_view_load_html(view, page.c_str(), base.c_str());
    // Closing the window ends gtk_main and so the process.
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_window_maximize(GTK_WINDOW(window));
    return view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    // The view is built only when the WebDriver session asks for one.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    // 101 signals that GTK could not start, e.g. with no display.
    if (!gtk_init_check(&argc, &argv)) return 101;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        // The last --box= wins; other arguments are ignored.
        if (a.starts_with("--box=")) box = std::string(a.substr(6));
    }
    WebKitWebContext* ctx = webkit_web_context_get_default();
    // Without this the default context refuses automation sessions and automation-started never
    // fires.
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    gtk_main();
    return 0;
}
