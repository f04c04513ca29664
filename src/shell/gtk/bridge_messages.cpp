// The bridge's messages from the page: checked, dispatched, and answered on the main thread.
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "bindings/dispatcher.hpp"
#include "shell/bridge.hpp"
#include "shell/facilities.hpp"
#include "shell/gtk/shell_internal.hpp"

namespace zorvik::shell {

namespace {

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

    // From the text's bytes and length: JSC then takes an ASCII envelope as it is, where
    // jsc_value_new_string would measure it and convert it to UTF-16 first (~3 ms a megabyte).
    void send(std::string envelope) {
        std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(bytes_owning(std::move(envelope)),
                                                                &g_bytes_unref);
        GRef<JSCValue> value(jsc_value_new_string_from_bytes(jsc_, bytes.get()));
        webkit_script_message_reply_return_value(reply_, value.get());
    }

  private:
    WebKitScriptMessageReply* reply_;
    JSCContext* jsc_;
};

void answer_now(PendingReply& reply, const Reply& r) { reply.send(reply_envelope(r)); }

}  // namespace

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
        run_on_main(
            [p = std::move(p), text = reply_envelope(r)]() mutable { p->send(std::move(text)); });
    };
    if (!s->dispatcher->invoke(call->cmd, std::move(call->args), std::move(respond))) {
        answer_now(*pending, std::unexpected(json(fmt::format("command {} not found", call->cmd))));
    }
    return TRUE;
}

}  // namespace zorvik::shell
