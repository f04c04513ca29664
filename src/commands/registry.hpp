// Each command area binds its command bodies to the dispatcher through one function.
#pragma once

#include "bindings/dispatcher.hpp"

namespace zorvik {

void register_app_commands(Dispatcher& d);  // quit_app
void register_preferences_commands(Dispatcher& d);
void register_recovery_commands(Dispatcher& d);
void register_notifications_commands(Dispatcher& d);
void register_setup_commands(Dispatcher& d);
void register_projects_commands(Dispatcher& d);
void register_terminal_commands(Dispatcher& d);
void register_chat_commands(Dispatcher& d);
void register_auth_commands(Dispatcher& d);
void register_workspaces_commands(Dispatcher& d);
void register_deploy_commands(Dispatcher& d);
void register_deploy_job_commands(Dispatcher& d);  // cancel_deploy

// Registers every command area above (src/commands/registry.cpp), each once.
void register_all_commands(Dispatcher& d);

}  // namespace zorvik
