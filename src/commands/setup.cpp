#include "commands/registry.hpp"

namespace zorvik {

void register_setup_commands(Dispatcher&) {}

}  // namespace zorvik
