#include "commands/registry.hpp"

namespace zorvik {

void register_notifications_commands(Dispatcher&) {}

}  // namespace zorvik
