// The floor of bench_list_projects: a bare GTK window whose WebKitGTK page calls a script-message
// handler with reply, which answers with the envelope the app would send for the listing in
// --listing=FILE, kept ready and returned through the same calls as the app's bridge. The page
// times each call with its parse of the envelope, beside its JSON.parse of the answer's own
// text, as the app's bench does; the program prints one JSON line of means in ms and exits.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace {

std::string envelope;
int calls = 31;

// After the page's first line, which sets CALLS.
constexpr std::string_view kPage = R"(
const post = (m) => window.webkit.messageHandlers.floor.postMessage(m);
(async () => {
  const call = [], parse = [];
  let count = 0;
  for (let i = 0; i < CALLS; i++) {
    const t0 = performance.now();
    const r = JSON.parse(await post("list"));
    const t1 = performance.now();
    const text = JSON.stringify(r.value);
    const t2 = performance.now();
    JSON.parse(text);
    parse.push(performance.now() - t2);
    call.push(t1 - t0);
    count = r.value.length;
  }
  const mean = (xs) => xs.slice(1).reduce((a, b) => a + b, 0) / (xs.length - 1);
  post(JSON.stringify({ call: mean(call), parse: mean(parse), count }));
})();
</script></body></html>)";

gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                    gpointer) {
    char* text = jsc_value_to_string(value);
    std::string message(text);
    g_free(text);
    if (message != "list") {
        std::printf("%s\n", message.c_str());
        std::fflush(stdout);
        gtk_main_quit();
        return TRUE;
    }
    GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
    JSCValue* answer = jsc_value_new_string_from_bytes(jsc_value_get_context(value), bytes);
    g_bytes_unref(bytes);
    webkit_script_message_reply_return_value(reply, answer);
    g_object_unref(answer);
    return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
    if (!gtk_init_check(&argc, &argv)) return 101;
    std::string file;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.starts_with("--listing=")) file = arg.substr(10);
        if (arg.starts_with("--calls=")) calls = std::atoi(argv[i] + 8);
    }
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read --listing=%s\n", file.c_str());
        return 2;
    }
    envelope = "{\"ok\":true,\"value\":" +
               std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()) +
               "}";

    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "floor",
                                                                           nullptr);
    g_signal_connect(content, "script-message-with-reply-received::floor", G_CALLBACK(on_message),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 1000, 700);
    GtkWidget* view =
        GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, nullptr));
    gtk_container_add(GTK_CONTAINER(window), view);
    std::string page = "<!doctype html><html><body><script>const CALLS = " + std::to_string(calls) +
                       ";" + std::string(kPage);
    webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page.c_str(), "about:blank");
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
