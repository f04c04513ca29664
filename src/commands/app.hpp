// The confirmed quit: the flag, the command and the one way the process ends.
#pragma once

#include <atomic>

#include "types/context.hpp"

namespace zorvik {

// False until the user confirms the quit in the interface; set once by `quit_app`, never reset.
extern std::atomic<bool> QUIT_CONFIRMED;

// Ends the process at once with status 0: no exit handlers, destructors or shell shutdown.
[[noreturn]] void exit_immediately();

// Every exit path: the development servers and terminals, then the deploy shells, then
// `exit_immediately`.
[[noreturn]] void exit_after_cleanups(const Context& ctx);

// Removes the temporary files that saves of the app's own state files leave behind when the
// process dies mid-save (each a full copy of its file). Run at start-up, before any save.
void remove_stale_temporaries(const AppPaths& paths);

// The user confirmed: sets QUIT_CONFIRMED and ends the process through the clean-ups. Never
// answers its call.
[[noreturn]] void quit_app(const Context& ctx);

}  // namespace zorvik
