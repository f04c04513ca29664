#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

void add_process(Table& t) {
    // process control: both end the process through the exit path (no restart)
    t["plugin:process|exit"] = [](const json&, Respond&) { end_process(); };
    t["plugin:process|restart"] = [](const json&, Respond&) { end_process(); };
}

}  // namespace zorvik::shell::facility
