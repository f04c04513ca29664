/*
 * Defines the quit path's deploy clean-up and a deploy command registration.
 */
#include "commands/cleanup.hpp"
#include "commands/registry.hpp"

namespace zorvik {

void cleanup_deploy_jobs() {}

void register_deploy_commands(Dispatcher&) {}

}  // namespace zorvik
