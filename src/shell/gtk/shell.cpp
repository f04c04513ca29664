// The GTK/WebKit shell's public calls and its start-up: the web context, the app scheme's
// registration, the bridge's script and handler, the exit paths and the loop.
#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <functional>
#include <memory>

#include "bindings/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/facilities.hpp"
#include "shell/first_frame.hpp"
#include "shell/gtk/app_shell.hpp"
#include "shell/gtk/first_frame_gtk.hpp"
#include "shell/gtk/shell_internal.hpp"
#include "shell/painting.hpp"
#include "utils/byte_json.hpp"
#include "utils/json_util.hpp"

namespace zorvik::shell {

namespace {

// The shell's handle, set once by build() and never cleared.
std::atomic<State*> APP_HANDLE{nullptr};
// Main thread only.
std::function<bool()> g_close_handler;
// Run at most once, by end_loop, just before _exit.
std::function<void()> g_exit_handler;
// Guards re-entry: if the exit handler itself triggers a signal or a display close that reaches
// end_loop again, the handler is skipped and the process goes straight to _exit.
bool g_exiting = false;

// Receives the dispatcher's events. JSON payloads are serialized on the emitting thread and routed
// on the main thread, while byte streams go straight to the pump from the calling thread.
class ShellEventSink final : public EventSink {
  public:
    void emit(std::string_view event, const json& payload) override {
        // Serialized on the caller's thread: the main thread only hands the text on.
        run_on_main([name = std::string(event), text = dump_event_payload(payload)]() mutable {
            router().emit(name, std::move(text));
        });
    }
    void emit_bytes(std::string_view event, std::string_view bytes, Taken taken) override {
        pump().push(event, bytes, std::move(taken));
    }
    void end_bytes(std::string_view event) override { pump().end(event); }
};

// Never returns. _exit(0) skips static destructors and atexit handlers, which is why the State
// behind APP_HANDLE is never freed. The status is 0 even when a signal caused the exit.
[[noreturn]] void end_loop() {
    if (!g_exiting) {
        g_exiting = true;
        if (g_exit_handler) g_exit_handler();
    }
    _exit(0);
}

// Declared to return int for Xlib, but end_loop never returns.
int on_x_io_error(void*) { end_loop(); }

gboolean on_unix_signal(gpointer) { end_loop(); }

void on_display_closed(GdkDisplay*, gboolean, gpointer) { end_loop(); }

// Three routes lead to end_loop: the display closing, an X I/O error, and SIGTERM, SIGHUP or
// SIGINT. g_unix_signal_add delivers the signal as a main-loop source, so end_loop runs on the
// main thread rather than inside a signal handler. dlsym yields null when Xlib is not loaded, and
// then no X handler is set.
void install_exit_watch() {
    GdkDisplay* display = gdk_display_get_default();
    if (display) g_signal_connect(display, "closed", G_CALLBACK(on_display_closed), nullptr);
    // GDK's X11 I/O error handler ends the process on its own; ours runs the exit path first.
    using IoHandler = int (*)(void*);
    using SetHandler = IoHandler (*)(IoHandler);
    if (auto set = reinterpret_cast<SetHandler>(dlsym(RTLD_DEFAULT, "XSetIOErrorHandler")))
        set(on_x_io_error);
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) g_unix_signal_add(sig, on_unix_signal, nullptr);
}

}  // namespace

// The acquire load pairs with the release store in build, so a non-null State is seen fully set
// up.
State* app() { return APP_HANDLE.load(std::memory_order_acquire); }

bool may_close_main() { return !g_close_handler || g_close_handler(); }

// The string moves to the heap, and the GBytes points straight at its buffer. The free function
// deletes the string when the last reference to the GBytes drops, so the bytes are never copied.
GBytes* bytes_owning(std::string text) {
    auto owned = std::make_unique<std::string>(std::move(text));
    const char* data = owned->data();
    std::size_t size = owned->size();
    return g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        owned.release());
}

// A one-shot source that returns G_SOURCE_REMOVE. The destroy notify deletes the heap-held
// function after it has run, or when the source is removed before running. A delay of 0 gives an
// idle source at the given priority. add_once(G_PRIORITY_DEFAULT, fn, 50) runs fn no sooner than
// 50 ms later.
void add_once(int priority, std::function<void()> fn, guint delay_ms) {
    auto run = [](gpointer p) -> gboolean {
        (*static_cast<std::function<void()>*>(p))();
        return G_SOURCE_REMOVE;
    };
    auto* data = std::make_unique<std::function<void()>>(std::move(fn)).release();
    auto destroy = [](gpointer p) {
        std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(p));
    };
    if (delay_ms == 0)
        g_idle_add_full(priority, run, data, destroy);
    else
        g_timeout_add_full(priority, delay_ms, run, data, destroy);
}

// ---- public API -------------------------------------------------------------------------

EventSink& event_sink() {
    static ShellEventSink sink;
    return sink;
}

// The payload is dumped to text on the calling thread; only the routing waits for the main thread.
void emit_transient(std::string_view event, const json& payload) {
    run_on_main([name = std::string(event), text = dump_json(payload)] {
        router().emit_transient(name, text);
    });
}

// The function runs directly only on a thread that owns the default context, which is the main
// thread while the loop runs. Any other caller is queued, and so is any caller before gtk_main
// starts.
void run_on_main(std::function<void()> fn) {
    if (g_main_context_is_owner(g_main_context_default())) {
        fn();
        return;
    }
    // An idle source, not g_main_context_invoke: before the loop runs, invoke would run the
    // function on the calling thread.
    add_once(G_PRIORITY_DEFAULT, std::move(fn));
}

void present_main_window() {
    run_on_main([] {
        State* s = app();
        if (!s || !s->window) return;
        // Deiconifying first restores a minimized window before it is raised.
        gtk_window_deiconify(GTK_WINDOW(s->window));
        gtk_window_present(GTK_WINDOW(s->window));
    });
}

void maximize_main_window() {
    run_on_main([] {
        State* s = app();
        if (s && s->window) gtk_window_maximize(GTK_WINDOW(s->window));
    });
}

void set_close_request_handler(std::function<bool()> handler) {
    // Stored from the main thread, where may_close_main reads the handler.
    run_on_main([h = std::move(handler)]() mutable { g_close_handler = std::move(h); });
}

void set_loop_exit_handler(std::function<void()> handler) {
    run_on_main([h = std::move(handler)]() mutable { g_exit_handler = std::move(h); });
}

bool running() { return app() != nullptr; }
// These three dereference app() unchecked: they require a successful build().
Dispatcher& dispatcher() { return *app()->dispatcher; }
const Context& context() { return app()->dispatcher->context(); }
bool automation() { return app()->automation; }

// Facility hooks into the event router (main thread).
void router_listen(const std::string& name) {
    // Both routers learn of the listener, so text and byte events for the name reach the page.
    router().listen(name);
    pump().listen(name);
}
void router_unlisten(const std::string& name) {
    router().unlisten(name);
    pump().unlisten(name);
}
void router_emit(const std::string& name, std::string payload) {
    // The interface announces its theme: the toolkit's pop-ups and dialogs follow it.
    if (name == "theme-changed") {
        // Parsing with exceptions off yields a discarded value on bad input. The theme step is
        // then skipped, but the event is still emitted. Only a payload such as {"theme":"dark"}
        // changes GTK's preference.
        json value = json::parse(payload, nullptr, false);
        if (value.is_object() && value.value("theme", json()).is_string())
            run_on_main([theme = value["theme"].get<std::string>()] { follow_app_theme(theme); });
    }
    router().emit(name, std::move(payload));
}
bool router_listening(const std::string& name) { return router().listening(name); }

void* main_gtk_window() {
    State* s = app();
    return s ? s->window : nullptr;
}

void request_main_close() {
    State* s = app();
    if (!s || !s->window) return;
    if (!may_close_main()) return;
    // Destroying the window fires on_window_destroy, which quits the loop.
    gtk_widget_destroy(s->window);
}

void end_process() { end_loop(); }

// A second call fails without touching the first State. blank_start needs automation as well. The
// State is published to APP_HANDLE last, so app() stays null until the context, the scheme, the
// script and the exit watch are in place.
std::expected<void, std::string> build(AppConfig config, Dispatcher& d, ShellOptions options) {
    if (app()) return std::unexpected(std::string("the shell is already built"));
    auto state = std::make_unique<State>();
    state->config = std::move(config);
    state->dispatcher = &d;
    state->automation = options.automation;
    state->blank_start = options.automation && options.blank_start;
    state->token = new_bridge_token();

    choose_painting();  // before the web context starts its first web process
    state->web_context.reset(webkit_web_context_new());
    WebKitWebContext* ctx = state->web_context.get();
    // One page from memory: no back/forward or resource caches to keep around.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_app_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    // Registering the scheme as secure and CORS-enabled lets the app's pages fetch from their own
    // origin as a secure context.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    if (options.automation) {
        webkit_web_context_set_automation_allowed(ctx, TRUE);
        g_signal_connect(ctx, "automation-started", G_CALLBACK(on_automation_started), nullptr);
    }

    state->content.reset(webkit_user_content_manager_new());
    std::string handler(kMessageHandler);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        state->content.get(), handler.c_str(), nullptr);
    // The signal's detail is the handler name; without it the callback would not be tied to this
    // handler.
    std::string signal = "script-message-with-reply-received::" + handler;
    g_signal_connect(state->content.get(), signal.c_str(), G_CALLBACK(on_script_message), nullptr);
    state->saved_theme = options.saved_theme;
    std::string source =
        bridge_script(state->token, os_facts()) + first_frame_script(state->saved_theme);
    std::string allow = std::string(kAppOrigin) + "/*";
    const char* allow_list[] = {allow.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(state->content.get(), script);
    // The content manager keeps its own reference to the script.
    webkit_user_script_unref(script);

    install_exit_watch();
    // The handle lives for the rest of the process; every exit is _exit.
    APP_HANDLE.store(state.release(), std::memory_order_release);
    return {};
}

void run_loop(std::function<void()> setup) {
    // The setup function runs in a high-priority idle once the loop starts, after
    // create_main_window. The window therefore already exists when setup runs.
    g_idle_add_full(
        G_PRIORITY_HIGH,
        [](gpointer p) -> gboolean {
            if (State* s = app()) create_main_window(*s);
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
        },
        std::make_unique<std::function<void()>>(std::move(setup)).release(),
        [](gpointer p) {
            std::unique_ptr<std::function<void()>>(static_cast<std::function<void()>*>(p));
        });
    gtk_main();
    // gtk_main returns after on_window_destroy calls gtk_main_quit. end_loop then runs the exit
    // handler and calls _exit.
    end_loop();
}

}  // namespace zorvik::shell
