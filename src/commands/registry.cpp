/*
 * Fills one dispatcher with every command area's bindings by calling each area's registration
 * function once, in a fixed order.
 */
#include "commands/registry.hpp"

namespace zorvik {

void register_all_commands(Dispatcher& d) {
    register_app_commands(d);
    register_auth_commands(d);
    register_chat_commands(d);
    register_deploy_commands(d);
    register_deploy_job_commands(d);
    register_preferences_commands(d);
    register_notifications_commands(d);
    register_recovery_commands(d);
    register_setup_commands(d);
    register_projects_commands(d);
    register_terminal_commands(d);
    register_workspaces_commands(d);
}

}  // namespace zorvik
