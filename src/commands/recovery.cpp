#include "commands/registry.hpp"

namespace zorvik {

void register_recovery_commands(Dispatcher&) {}

}  // namespace zorvik
