// The clean-ups of the quit path.
#pragma once

#include "types/context.hpp"

namespace zorvik {

// Stops every development server (and frees its port) and every terminal session; clears the
// stored server pids. Defined by the projects area.
void cleanup_children_on_exit(const Context& ctx);

// Kills the shell of every running deploy job and removes its private files. Defined by the
// deploy area.
void cleanup_deploy_jobs();

}  // namespace zorvik
