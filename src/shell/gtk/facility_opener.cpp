/*
 * Opens web, mail and phone addresses in the desktop's default application. open_outside does its
 * work on the main thread. It checks the address with may_open_url, then starts GIO's asynchronous
 * launch with the display's launch context. From then on on_launched owns the Launch, frees it,
 * and reports success or a readable reason to the caller's callback. The open_url command wraps
 * this for the page.
 */
#include <fmt/format.h>
#include <gtk/gtk.h>

#include <memory>

#include "shell/facility_table.hpp"
#include "shell/gtk/shell.hpp"

namespace zorvik::shell {

namespace {

struct Launch {
    std::string url;
    OpenDone done;
    GAppLaunchContext* context;
};

// GIO's answer when no application handles the scheme: NOT_SUPPORTED for an address it has no
// file system for, NOT_FOUND when it found nothing registered.
std::string launch_failure(const Launch& launch, const GError* error) {
    // For example, an https address with no handler registered gives the browser message and a
    // mailto address gives the application one; any other error carries GIO's own message.
    if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED) ||
        g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) {
        bool web = launch.url.starts_with("http://") || launch.url.starts_with("https://");
        return web ? "No web browser is set up to open it" : "No application is set up to open it";
    }
    return fmt::format("The opener failed ({})", error->message);
}

void on_launched(GObject*, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Launch> launch(static_cast<Launch*>(data));
    // The context's reference is dropped whatever the outcome.
    if (launch->context) g_object_unref(launch->context);
    GError* error = nullptr;
    if (g_app_info_launch_default_for_uri_finish(result, &error)) return launch->done({});
    std::string reason = launch_failure(*launch, error);
    g_error_free(error);
    launch->done(std::unexpected(std::move(reason)));
}

}  // namespace

void open_outside(std::string url, OpenDone done) {
    run_on_main([url = std::move(url), done = std::move(done)]() mutable {
        if (!facility::may_open_url(url)) {
            return done(std::unexpected(fmt::format(
                "Not allowed to open url {}: only http, https, mailto and tel addresses", url)));
        }
        GdkDisplay* display = gdk_display_get_default();
        auto* context =
            display ? G_APP_LAUNCH_CONTEXT(gdk_display_get_app_launch_context(display)) : nullptr;
        // Heap-allocated because it must outlive this lambda; on_launched takes ownership and
        // deletes it.
        auto* launch = new Launch{std::move(url), std::move(done), context};
        g_app_info_launch_default_for_uri_async(launch->url.c_str(), context, nullptr, on_launched,
                                                launch);
    });
}

namespace facility {

void add_opener(Table& t) {
    // opener: web, mail and phone addresses only
    t["plugin:opener|open_url"] = [](const json& args, Respond& r) {
        auto url = text_arg(args, "url", "plugin:opener|open_url");
        if (!url) return r(fail(url.error()));
        open_outside(std::move(*url),
                     [respond = std::move(r)](std::expected<void, std::string> opened) {
                         respond(opened ? ok() : fail(std::move(opened.error())));
                     });
    };
}

}  // namespace facility

}  // namespace zorvik::shell
