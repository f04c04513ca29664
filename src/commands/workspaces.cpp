#include "commands/registry.hpp"

namespace zorvik {

void register_workspaces_commands(Dispatcher&) {}

}  // namespace zorvik
