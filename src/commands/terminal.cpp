#include "commands/terminal.hpp"

#include "commands/registry.hpp"

namespace zorvik {

void close_project_pty_sessions(std::string_view) {}
void close_all_pty_sessions() {}

void register_terminal_commands(Dispatcher&) {}

}  // namespace zorvik
