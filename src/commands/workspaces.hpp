// Cloud workspaces (list_workspaces, start_workspace, stop_workspace, delete_workspace) and the
// removal of a managed site (remove_managed_deploy), all bound by register_workspaces_commands.
#pragma once

#include <expected>
#include <string_view>

#include "types/context.hpp"
#include "types/errors.hpp"

namespace zorvik {

// Deletes the workspace that hosts the managed site `slug` (a 404 counts as already gone),
// then clears the project's deployed_slug. The project is unchanged when the deletion fails.
std::expected<void, DeployError> remove_managed_deploy(const Context& ctx,
                                                       std::string_view project_id,
                                                       std::string_view slug);

}  // namespace zorvik
