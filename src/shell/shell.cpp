// The GTK/WebKit shell: the window `main`, the app scheme, the bridge and event delivery.
#include <dlfcn.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <csignal>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "bindings/dispatcher.hpp"
#include "shell/app_shell.hpp"
#include "shell/bridge.hpp"
#include "shell/event_router.hpp"
#include "shell/facilities.hpp"
#include "shell/first_frame.hpp"
#include "shell/first_frame_gtk.hpp"
#include "shell/single_instance.hpp"
#include "shell/stream_pump.hpp"
#include "shell/window_input.hpp"
#include "utils/byte_json.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace zorvik::shell {

namespace {

constexpr std::string_view kShellLog = "zorvik_lib::shell";

template <typename T>
struct GObjectUnref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
template <typename T>
using GRef = std::unique_ptr<T, GObjectUnref<T>>;

struct State {
    AppConfig config;
    Dispatcher* dispatcher = nullptr;
    bool automation = false;
    bool blank_start = false;
    std::string token;
    std::string saved_theme;  // the preferences' theme at start, for the first frames
    GRef<WebKitWebContext> web_context;
    GRef<WebKitUserContentManager> content;
    GtkWidget* window = nullptr;    // owned by GTK as a toplevel
    WebKitWebView* view = nullptr;  // owned by the window
};

// The shell's handle, set once by build() and never cleared.
std::atomic<State*> APP_HANDLE{nullptr};
// Main thread only.
std::function<bool()> g_close_handler;
std::function<void()> g_exit_handler;
bool g_exiting = false;

State* app() { return APP_HANDLE.load(std::memory_order_acquire); }

void deliver_to_page(const std::string& name, const std::string& payload) {
    State* s = app();
    if (!s || !s->view) return;
    std::string script = event_script(name, payload);
    webkit_web_view_evaluate_javascript(s->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

EventRouter& router() {
    static EventRouter r(deliver_to_page);
    return r;
}

// Runs `fn` once on the main loop at `priority`, after `delay_ms` when that is not 0.
void add_once(int priority, std::function<void()> fn, guint delay_ms = 0) {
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

void on_bytes_delivered(GObject* view, GAsyncResult* result, gpointer data) {
    std::unique_ptr<StreamPump::Done> done(static_cast<StreamPump::Done*>(data));
    GError* error = nullptr;
    if (JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(view), result, &error))
        g_object_unref(value);
    if (error) g_error_free(error);
    (*done)();
}

// The longest a flood's call waits for the main loop to fall idle.
constexpr guint kFloodMaxWaitMs = 50;

// On the pump's thread: the texts go in as arguments of a call rather than as literals of a
// script, which the web process would parse and keep far longer. The main thread only hands
// the call to the view.
void send_bytes(std::vector<StreamPump::Encoded> events, bool typed, StreamPump::Done done) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE("a{sv}"));
    for (std::size_t i = 0; i < events.size(); ++i) {
        auto& e = events[i];
        g_variant_builder_add(&args, "{sv}", bytes_call_argument(2 * i).c_str(),
                              g_variant_new_string(e.name.c_str()));
        g_variant_builder_add(
            &args, "{sv}", bytes_call_argument(2 * i + 1).c_str(),
            g_variant_new_take_string(g_strndup(e.base64.data(), e.base64.size())));
        std::string().swap(e.base64);
    }
    auto owned = std::shared_ptr<GVariant>(g_variant_ref_sink(g_variant_builder_end(&args)),
                                           g_variant_unref);
    auto call = [body = bytes_call_body(events.size()), owned, done = std::move(done)]() mutable {
        State* s = app();
        if (!s || !s->view) {
            done();
            return;
        }
        webkit_web_view_call_async_javascript_function(
            s->view, body.c_str(), static_cast<gssize>(body.size()), owned.get(), nullptr, nullptr,
            nullptr, on_bytes_delivered,
            std::make_unique<StreamPump::Done>(std::move(done)).release());
    };
    // A flood yields to input, replies and drawing; an echo does not wait behind them. Each
    // main-loop source only wakes the hand-over, which takes the oldest call waiting, so a
    // typed batch never overtakes an earlier one. Idle priority alone can starve while work at
    // default priority never stops (bridge calls, the view's own messages): a flood's call
    // also goes after a bounded wait, whichever comes first.
    static std::mutex mu;
    static std::deque<std::function<void()>> waiting;
    {
        std::lock_guard lock(mu);
        waiting.emplace_back(std::move(call));
    }
    auto hand_over_oldest = [] {
        std::function<void()> next;
        {
            std::lock_guard lock(mu);
            if (waiting.empty()) return;
            next = std::move(waiting.front());
            waiting.pop_front();
        }
        next();
    };
    if (typed) {
        add_once(G_PRIORITY_DEFAULT, hand_over_oldest);
    } else {
        add_once(G_PRIORITY_DEFAULT_IDLE, hand_over_oldest);
        add_once(G_PRIORITY_DEFAULT, hand_over_oldest, kFloodMaxWaitMs);
    }
}

StreamPump& pump() {
    static StreamPump p(send_bytes);
    return p;
}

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

[[noreturn]] void end_loop() {
    if (!g_exiting) {
        g_exiting = true;
        if (g_exit_handler) g_exit_handler();
    }
    _exit(0);
}

int on_x_io_error(void*) { end_loop(); }

gboolean on_unix_signal(gpointer) { end_loop(); }

// ---- the app scheme ---------------------------------------------------------------------

// One line of text, so that its first paint is a contentful one like the interface's.
constexpr std::string_view kBlankPage = "<!doctype html><title>zorvik</title><p>blank</p>\n";

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 std::string body, const std::string* csp) {
    // The GBytes owns the decoded body: no copy of it is made on the way to the web process.
    auto owned = std::make_unique<std::string>(std::move(body));
    const char* data = owned->data();
    std::size_t size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        data, size, [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
        owned.release());
    GRef<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes));
    gint64 length = static_cast<gint64>(g_bytes_get_size(bytes));
    g_bytes_unref(bytes);
    GRef<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), length));
    webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), nullptr);
    std::string type(content_type);
    webkit_uri_scheme_response_set_content_type(response.get(), type.c_str());
    // Custom headers replace the response's own, so the type goes in as a header as well.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    soup_message_headers_append(headers, "Content-Type", type.c_str());
    if (csp) soup_message_headers_append(headers, "Content-Security-Policy", csp->c_str());
    soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
    webkit_uri_scheme_response_set_http_headers(response.get(), headers);  // takes ownership
    webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void on_app_scheme(WebKitURISchemeRequest* request, gpointer) {
    State* s = app();
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* u = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    const char* host = u ? g_uri_get_host(u) : nullptr;
    bool ours = s && host && std::string_view(host) == kAppHost;
    bool blank = ours && s->blank_start && std::string_view(g_uri_get_path(u)) == kBlankPath;
    std::string key = ours ? asset_key(g_uri_get_path(u)) : std::string();
    if (u) g_uri_unref(u);

    if (blank) {
        finish_with(request, 200, "text/html", std::string(kBlankPage), &s->config.csp);
        return;
    }

    const EmbeddedAsset* asset = ours ? find_asset(key, s->config.assets) : nullptr;
    if (!asset) {
        finish_with(request, 404, "text/plain", "Not Found", nullptr);
        return;
    }
    auto body = decode_asset(*asset);
    if (!body) {
        log::error(kShellLog, "{}", body.error());
        finish_with(request, 500, "text/plain", "Internal Error", nullptr);
        return;
    }
    bool page = asset->content_type == "text/html";
    finish_with(request, 200, asset->content_type, std::move(*body),
                page ? &s->config.csp : nullptr);
}

// ---- navigation -------------------------------------------------------------------------

bool is_app_uri(std::string_view uri) {
    std::string prefix = std::string(kAppOrigin) + "/";
    return uri.starts_with(prefix) || uri == kAppOrigin;
}

// Parsed, not matched by prefix: "http://localhost:1@example.com/" is not local.
bool is_local_http(const std::string& uri) {
    GUri* u = g_uri_parse(uri.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (!u) return false;
    const char* scheme = g_uri_get_scheme(u);
    const char* host = g_uri_get_host(u);
    bool local = scheme && host && std::string_view(scheme) == "http" && !g_uri_get_userinfo(u) &&
                 (std::string_view(host) == "localhost" || std::string_view(host) == "127.0.0.1");
    g_uri_unref(u);
    return local;
}

bool is_external_scheme(std::string_view uri) {
    for (std::string_view p : {"http:", "https:", "mailto:", "tel:"}) {
        if (uri.starts_with(p)) return true;
    }
    return false;
}

void open_in_browser(const std::string& uri) {
    SpawnOptions opt;
    opt.argv = {"xdg-open", uri};
    opt.out = Stdio::Null;
    opt.err = Stdio::Null;
    if (auto ok = spawn_detached(std::move(opt)); !ok) {
        log::warn(kShellLog, "Failed to open {} in the default browser: {}",
                  log::escape_control(uri), ok.error());
    }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
    switch (type) {
        case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            std::string uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            // Local HTTP may be the preview frame; a top-level load of it is refused at the
            // response below, where the main frame is known. Nothing else loads in any frame:
            // WebKitGTK does not say here which frame navigates, and about:, data: and blob:
            // pages get no response to refuse. A frame refused about:blank keeps its initial
            // empty document, which is the same page.
            if (is_app_uri(uri) || is_local_http(uri)) {
                webkit_policy_decision_use(decision);
                return TRUE;
            }
            if (is_external_scheme(uri) && webkit_navigation_action_is_user_gesture(action))
                open_in_browser(uri);
            webkit_policy_decision_ignore(decision);  // file drops and every other origin
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            std::string uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            if (is_external_scheme(uri)) open_in_browser(uri);
            webkit_policy_decision_ignore(decision);
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
            auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
            if (webkit_response_policy_decision_is_main_frame_main_resource(resp)) {
                std::string uri =
                    webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
                if (!is_app_uri(uri)) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
            }
            return FALSE;
        }
        default:
            return FALSE;
    }
}

// Keeps the editing entries of the context menu; those that navigate, open windows or
// download would take the view away from the app or write files behind the page's back.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult*,
                         gpointer) {
    for (guint i = webkit_context_menu_get_n_items(menu); i-- > 0;) {
        WebKitContextMenuItem* item = webkit_context_menu_get_item_at_position(menu, i);
        switch (webkit_context_menu_item_get_stock_action(item)) {
            case WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY:
            case WEBKIT_CONTEXT_MENU_ACTION_CUT:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
            case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
            case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
            case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_LINK_TO_CLIPBOARD:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_TO_CLIPBOARD:
            case WEBKIT_CONTEXT_MENU_ACTION_COPY_IMAGE_URL_TO_CLIPBOARD:
            case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
            case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
            case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
            case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
            case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
            case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
                break;
            default:
                webkit_context_menu_remove(menu, item);
        }
    }
    bool any = false;
    for (guint i = 0; i < webkit_context_menu_get_n_items(menu); ++i) {
        if (!webkit_context_menu_item_is_separator(
                webkit_context_menu_get_item_at_position(menu, i)))
            any = true;
    }
    return any ? FALSE : TRUE;  // nothing left: no menu at all
}

// The page never downloads: exports go through the app's own commands.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
    webkit_download_cancel(download);
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // A new document starts with no listeners; its events wait until it listens again.
    if (event == WEBKIT_LOAD_COMMITTED) {
        router().page_reset();
        pump().page_reset();
    }
}

// A top-level load that fails before any response (a local port nobody listens on) would put
// WebKit's error page in place of the app; returning TRUE keeps the app's document instead.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
    return is_app_uri(failing_uri ? failing_uri : "") ? FALSE : TRUE;
}

// ---- the bridge -------------------------------------------------------------------------

// One outstanding answer. Created, answered and released on the main thread.
class PendingReply {
  public:
    PendingReply(WebKitScriptMessageReply* reply, JSCContext* jsc)
        : reply_(webkit_script_message_reply_ref(reply)), jsc_(JSC_CONTEXT(g_object_ref(jsc))) {}
    ~PendingReply() {
        webkit_script_message_reply_unref(reply_);
        g_object_unref(jsc_);
    }
    PendingReply(const PendingReply&) = delete;
    PendingReply& operator=(const PendingReply&) = delete;

    void send(const std::string& envelope) {
        GRef<JSCValue> value(jsc_value_new_string(jsc_, envelope.c_str()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* jsc_;
};

void answer_now(PendingReply& reply, const Reply& r) { reply.send(reply_envelope(r)); }

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value,
                           WebKitScriptMessageReply* reply, gpointer) {
    State* s = app();
    if (!s || !jsc_value_is_string(value)) return TRUE;  // not our page's shape: dropped
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> raw(jsc_value_to_string_as_bytes(value),
                                                          &g_bytes_unref);
    gsize size = 0;
    const char* data = static_cast<const char*>(g_bytes_get_data(raw.get(), &size));
    auto call = parse_message(std::string_view(data ? data : "", size), s->token);
    raw.reset();
    if (!call) {
        if (call.error().answer) {
            PendingReply p(reply, jsc_value_get_context(value));
            answer_now(p, std::unexpected(json(*call.error().answer)));
        }
        // A foreign sender gets nothing back; WebKit settles its promise when the reply drops.
        return TRUE;
    }

    auto pending = std::make_shared<PendingReply>(reply, jsc_value_get_context(value));
    if (call->cmd.starts_with("plugin:")) {
        FacilityCall fc{call->cmd, call->args, s->automation};
        call_facility(fc, [p = pending](Reply r) { p->send(reply_envelope(r)); });
        return TRUE;
    }
    Responder respond = [p = pending](Reply r) mutable {
        // Serialized on the worker; only the hand-off happens on the main thread, where the
        // last reference to the reply is dropped.
        run_on_main([p = std::move(p), text = reply_envelope(r)]() { p->send(text); });
    };
    if (!s->dispatcher->invoke(call->cmd, std::move(call->args), std::move(respond))) {
        answer_now(*pending, std::unexpected(json(fmt::format("command {} not found", call->cmd))));
    }
    return TRUE;
}

// ---- the window -------------------------------------------------------------------------

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer) {
    if (g_close_handler && !g_close_handler()) return TRUE;  // kept open
    return FALSE;
}

void on_window_destroy(GtkWidget*, gpointer) {
    if (State* s = app()) {
        s->window = nullptr;
        s->view = nullptr;
    }
    gtk_main_quit();
}

void on_display_closed(GdkDisplay*, gboolean, gpointer) { end_loop(); }

void on_active_changed(GObject* window, GParamSpec*, gpointer) {
    router().emit_transient(std::string(kFocusEvent),
                            gtk_window_is_active(GTK_WINDOW(window)) ? "true" : "false");
}

// The window icon comes from the embedded interface's own icon; a build without it has none.
void set_window_icon(State& s) {
    const EmbeddedAsset* icon = find_asset("/Icon512.png", s.config.assets);
    if (!icon) return;
    auto png = decode_asset(*icon);
    if (!png) return;
    GRef<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
    gdk_pixbuf_loader_set_size(loader.get(), 128, 128);
    bool ok = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png->data()),
                                      png->size(), nullptr);
    ok = gdk_pixbuf_loader_close(loader.get(), nullptr) && ok;
    if (GdkPixbuf* pixbuf = ok ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr) {
        gtk_window_set_icon(GTK_WINDOW(s.window), pixbuf);
    }
}

void create_main_window(State& s) {
    if (s.window) return;
    const WindowConfig& w = s.config.window;
    s.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    std::string title(w.title);
    gtk_window_set_title(GTK_WINDOW(s.window), title.c_str());
    gtk_window_set_default_size(GTK_WINDOW(s.window), w.width, w.height);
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
    s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.web_context.get(),
                                          "user-content-manager", s.content.get(), "settings",
                                          settings.get(), "is-controlled-by-automation",
                                          s.automation ? TRUE : FALSE, nullptr));
    paint_first_frame(s.window, s.view, s.saved_theme);

    g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
    g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
    g_signal_connect(s.view, "load-failed", G_CALLBACK(on_load_failed), nullptr);
    g_signal_connect(s.view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
    g_signal_connect(s.window, "delete-event", G_CALLBACK(on_delete_event), nullptr);
    g_signal_connect(s.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);
    g_signal_connect(s.window, "notify::is-active", G_CALLBACK(on_active_changed), nullptr);
    install_window_shortcuts(GTK_WINDOW(s.window));
    add_with_resize_grips(GTK_WINDOW(s.window), GTK_WIDGET(s.view));

    std::string start = s.blank_start ? fmt::format("{}{}", kAppOrigin, kBlankPath)
                                      : fmt::format("{}/{}", kAppOrigin, w.start_page);
    webkit_web_view_load_uri(s.view, start.c_str());
    gtk_widget_show_all(s.window);
    gtk_window_present(GTK_WINDOW(s.window));
}

WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
    State* s = app();
    if (!s) return nullptr;
    create_main_window(*s);
    return s->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    std::string name(kProductName);
    webkit_application_info_set_name(info, name.c_str());
    webkit_application_info_set_version(info, 0, 1, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_web_view),
                     nullptr);
}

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

// ---- public API -------------------------------------------------------------------------

EventSink& event_sink() {
    static ShellEventSink sink;
    return sink;
}

void emit_transient(std::string_view event, const json& payload) {
    run_on_main([name = std::string(event), text = dump_json(payload)] {
        router().emit_transient(name, text);
    });
}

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
    run_on_main([h = std::move(handler)]() mutable { g_close_handler = std::move(h); });
}

void set_loop_exit_handler(std::function<void()> handler) {
    run_on_main([h = std::move(handler)]() mutable { g_exit_handler = std::move(h); });
}

bool running() { return app() != nullptr; }
Dispatcher& dispatcher() { return *app()->dispatcher; }
const Context& context() { return app()->dispatcher->context(); }
bool automation() { return app()->automation; }

// Facility hooks into the event router (main thread).
void router_listen(const std::string& name) {
    router().listen(name);
    pump().listen(name);
}
void router_unlisten(const std::string& name) {
    router().unlisten(name);
    pump().unlisten(name);
}
void router_emit(const std::string& name, std::string payload) {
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
    if (g_close_handler && !g_close_handler()) return;
    gtk_widget_destroy(s->window);
}

void end_process() { end_loop(); }

std::expected<void, std::string> build(AppConfig config, Dispatcher& d, ShellOptions options) {
    if (app()) return std::unexpected(std::string("the shell is already built"));
    auto state = std::make_unique<State>();
    state->config = std::move(config);
    state->dispatcher = &d;
    state->automation = options.automation;
    state->blank_start = options.automation && options.blank_start;
    state->token = new_bridge_token();

    state->web_context.reset(webkit_web_context_new());
    WebKitWebContext* ctx = state->web_context.get();
    // One page from memory: no back/forward or resource caches to keep around.
    webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    g_signal_connect(ctx, "download-started", G_CALLBACK(on_download_started), nullptr);
    std::string scheme(kAppScheme);
    webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_app_scheme, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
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
    webkit_user_script_unref(script);

    install_exit_watch();
    // The handle lives for the rest of the process; every exit is _exit.
    APP_HANDLE.store(state.release(), std::memory_order_release);
    return {};
}

void run_loop(std::function<void()> setup) {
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
    end_loop();
}

}  // namespace zorvik::shell
