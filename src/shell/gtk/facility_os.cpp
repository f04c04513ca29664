/*
 * Registers the operating-system and application fact commands. Each answers at once from os_facts
 * or the product constants, and none reads its arguments.
 */
#include <fmt/format.h>
#include <webkit2/webkit2.h>

#include "shell/app_config.hpp"
#include "shell/bridge.hpp"
#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

void add_os_and_app(Table& t) {
    // operating system and application facts
    for (const char* key :
         {"arch", "exe_extension", "family", "locale", "os_type", "platform", "version"}) {
        t[fmt::format("plugin:os|{}", key)] = [key](const json&, Respond& r) {
            // Each key makes one command: plugin:os|arch answers os_facts()["arch"], and os_facts
            // is called anew for every request.
            r(ok(os_facts()[key]));
        };
    }
    t["plugin:app|name"] = [](const json&, Respond& r) { r(ok(std::string(kProductName))); };
    t["plugin:app|version"] = [](const json&, Respond& r) { r(ok(std::string(kVersion))); };
    t["plugin:app|identifier"] = [](const json&, Respond& r) { r(ok(std::string(kIdentifier))); };
    t["plugin:app|bundle_type"] = [](const json&, Respond& r) { r(ok(nullptr)); };
    t["plugin:app|shell_version"] = [](const json&, Respond& r) {
        // Reports the WebKit library loaded at run time, read from its version functions, as
        // major.minor.micro.
        r(ok(fmt::format("WebKitGTK {}.{}.{}", webkit_get_major_version(),
                         webkit_get_minor_version(), webkit_get_micro_version())));
    };
}

}  // namespace zorvik::shell::facility
