#include "commands/registry.hpp"

namespace zorvik {

void register_app_commands(Dispatcher&) {}

}  // namespace zorvik
