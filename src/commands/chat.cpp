#include "commands/registry.hpp"

namespace zorvik {

void register_chat_commands(Dispatcher&) {}

}  // namespace zorvik
