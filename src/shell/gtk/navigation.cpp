// Navigation policy: the view stays on the app's document; outside links go to the browser.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>
#include <string_view>

#include "shell/facility_logic.hpp"
#include "shell/gtk/shell.hpp"
#include "shell/gtk/shell_internal.hpp"
#include "utils/log.hpp"

namespace zorvik::shell {

namespace {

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

// Links the page did not hand to the opener itself (a middle click, window.open): a failure
// reaches only the log.
void open_in_browser(const std::string& uri) {
    if (!facility::may_open_url(uri)) return;
    open_outside(uri, [uri](std::expected<void, std::string> opened) {
        if (!opened) {
            log::warn(kShellLog, "Failed to open {} in the default browser: {}",
                      log::escape_control(uri), opened.error());
        }
    });
}

}  // namespace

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
            if (webkit_navigation_action_is_user_gesture(action)) open_in_browser(uri);
            webkit_policy_decision_ignore(decision);  // file drops and every other origin
            return TRUE;
        }
        case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: {
            auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
            WebKitNavigationAction* action =
                webkit_navigation_policy_decision_get_navigation_action(nav);
            std::string uri =
                webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
            open_in_browser(uri);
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

// A top-level load that fails before any response (a local port nobody listens on) would put
// WebKit's error page in place of the app; returning TRUE keeps the app's document instead.
gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar* failing_uri, GError*, gpointer) {
    return is_app_uri(failing_uri ? failing_uri : "") ? FALSE : TRUE;
}

}  // namespace zorvik::shell
