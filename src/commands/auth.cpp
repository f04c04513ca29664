#include "commands/registry.hpp"

namespace zorvik {

void register_auth_commands(Dispatcher&) {}

}  // namespace zorvik
