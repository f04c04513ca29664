/*
 * Checks the list that decides which page commands may run. granted() must accept only complete
 * names and match them exactly. The list must also agree with what the facilities serve and with
 * what the interface calls. The second test works in two directions: whatever is served must be
 * granted, and whatever the page calls must be served.
 */
#include "shell/permissions.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "shell/facilities.hpp"

namespace zorvik::shell {
namespace {

// The refused cases cover a changed letter case, a trailing space, a missing prefix and a missing
// command name; none may pass, so there is no trimming, case folding or prefix match.
TEST(Permissions, GrantsMatchTheWholeNameExactly) {
    struct Case {
        const char* cmd;
        bool granted;
    } cases[] = {
        {"plugin:window|close", true},
        {"plugin:window|internal_toggle_maximize", true},
        {"plugin:clipboard-manager|read_text", true},
        {"plugin:deep-link|get_current", true},
        {"plugin:window|unmaximize", false},  // only toggling is granted
        {"plugin:window|set_title", false},
        {"plugin:os|hostname", false},
        {"plugin:shell|execute", false},
        {"plugin:window|Close", false},
        {"plugin:window|close ", false},
        {"plugin:window|", false},
        {"window|close", false},
        {"plugin:window", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(granted(c.cmd), c.granted) << c.cmd;
}

TEST(Permissions, EveryServedCommandIsGrantedAndEverythingThePageCallsIsServed) {
    // The names served by the facilities; each must pass granted(), or the page could never reach
    // it.
    auto served = served_facility_commands();
    for (const auto& name : served)
        EXPECT_TRUE(granted(name)) << name << " is served but unreachable";

    const char* called_by_the_interface[] = {
        "plugin:window|close",
        "plugin:window|minimize",
        "plugin:window|toggle_maximize",
        "plugin:window|set_fullscreen",
        "plugin:window|is_fullscreen",
        "plugin:window|start_dragging",
        "plugin:window|internal_toggle_maximize",
        "plugin:event|listen",
        "plugin:event|unlisten",
        "plugin:event|emit",
        "plugin:menu|new",
        "plugin:menu|set_as_app_menu",
        "plugin:os|locale",
        "plugin:updater|check",
        "plugin:updater|download_and_install",
        "plugin:process|restart",
        "plugin:dialog|save",
        "plugin:opener|open_url",
        "plugin:clipboard-manager|read_text",
        "plugin:clipboard-manager|read_primary_text",
        "plugin:clipboard-manager|write_text",
    };
    // Each name is looked up in the served list by string equality; a name that is missing gets
    // its own failure message.
    for (const char* name : called_by_the_interface) {
        EXPECT_NE(std::find(served.begin(), served.end(), name), served.end())
            << name << " is not served";
    }
}

}  // namespace
}  // namespace zorvik::shell
