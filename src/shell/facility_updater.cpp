/*
 * Registers four updater commands, and each one answers the page with the same failure saying that
 * no update endpoints are configured.
 */
#include <fmt/format.h>

#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

void add_updater(Table& t) {
    // updater: configured inactive, with no endpoints
    for (const char* cmd : {"check", "download", "download_and_install", "install"}) {
        t[fmt::format("plugin:updater|{}", cmd)] = [](const json&, Respond& r) {
            r(fail("the updater is not active: no update endpoints are configured"));
        };
    }
}

}  // namespace zorvik::shell::facility
