// The app scheme: the embedded interface, and the blank page of the start-up benchmark.
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <string>

#include "shell/assets.hpp"
#include "shell/gtk/shell_internal.hpp"
#include "utils/log.hpp"

namespace zorvik::shell {

namespace {

// One line of text, so that its first paint is a contentful one like the interface's.
constexpr std::string_view kBlankPage = "<!doctype html><title>zorvik</title><p>blank</p>\n";

void finish_with(WebKitURISchemeRequest* request, int status, std::string_view content_type,
                 std::string body, const std::string* csp) {
    // The GBytes owns the decoded body: no copy of it is made on the way to the web process.
    GBytes* bytes = bytes_owning(std::move(body));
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

}  // namespace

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

}  // namespace zorvik::shell
