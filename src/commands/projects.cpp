#include "commands/cleanup.hpp"
#include "commands/registry.hpp"

namespace zorvik {

void cleanup_children_on_exit(const Context&) {}

void register_projects_commands(Dispatcher&) {}

}  // namespace zorvik
