#include <cstdint>

#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

void add_menu(Table& t) {
    // the application menu: the page keeps its model here; on Linux nothing native is
    // shown and no accelerator is installed, so the page's own key handling is the only one.
    t["plugin:menu|new"] = [](const json&, Respond& r) {
        static std::uint32_t next = 1;
        r(ok(json{{"rid", next++}}));
    };
    t["plugin:menu|set_as_app_menu"] = [](const json&, Respond& r) { r(ok()); };
}

}  // namespace zorvik::shell::facility
