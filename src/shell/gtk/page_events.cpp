// Event delivery to the page: the router's scripts and the byte streams' calls.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "shell/bridge.hpp"
#include "shell/gtk/shell_internal.hpp"

namespace zorvik::shell {

namespace {

void deliver_to_page(const std::string& name, const std::string& payload) {
    State* s = app();
    if (!s || !s->view) return;
    std::string script = event_script(name, payload);
    webkit_web_view_evaluate_javascript(s->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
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
    // typed batch never overtakes an earlier one; an echo's takes every call waiting, so it
    // goes with the flood's calls before it instead of waiting for their idle turn. Idle
    // priority alone can starve while work at default priority never stops (bridge calls, the
    // view's own messages): a flood's call also goes after a bounded wait, whichever comes
    // first.
    static std::mutex mu;
    static std::deque<std::function<void()>> waiting;
    {
        std::lock_guard lock(mu);
        waiting.emplace_back(std::move(call));
    }
    auto hand_over = [](bool all) {
        do {
            std::function<void()> next;
            {
                std::lock_guard lock(mu);
                if (waiting.empty()) return;
                next = std::move(waiting.front());
                waiting.pop_front();
            }
            next();
        } while (all);
    };
    if (typed) {
        add_once(G_PRIORITY_DEFAULT, [hand_over] { hand_over(true); });
    } else {
        add_once(G_PRIORITY_DEFAULT_IDLE, [hand_over] { hand_over(false); });
        add_once(
            G_PRIORITY_DEFAULT, [hand_over] { hand_over(false); }, kFloodMaxWaitMs);
    }
}

}  // namespace

EventRouter& router() {
    static EventRouter r(deliver_to_page);
    return r;
}

StreamPump& pump() {
    static StreamPump p(send_bytes);
    return p;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    // A new document starts with no listeners; its events wait until it listens again.
    if (event == WEBKIT_LOAD_COMMITTED) {
        router().page_reset();
        pump().page_reset();
    }
}

}  // namespace zorvik::shell
