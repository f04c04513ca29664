// WebDriver sessions: the session's window is the window `main`.
#include <webkit2/webkit2.h>

#include <string>

#include "shell/gtk/shell_internal.hpp"

namespace zorvik::shell {

namespace {

// Builds the window `main` with create_main_window and returns the state's view. Without the
// shell's state there is no view to give, so it returns null.
WebKitWebView* on_automation_create_web_view(WebKitAutomationSession*, gpointer) {
    State* s = app();
    if (!s) return nullptr;
    create_main_window(*s);
    return s->view;
}

}  // namespace

// Tells the session the product name and version 0.1.0, and drops this function's reference to the
// info once it is set. It then routes the session's view requests to the handler above.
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

}  // namespace zorvik::shell
