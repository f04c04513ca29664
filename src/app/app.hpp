#pragma once

namespace zorvik {

// The app: single instance, the window `main`, the bridge and the command dispatcher.
// Returns only on a start-up failure (status 101); every other way out is _exit.
int run(int argc, char** argv);

}  // namespace zorvik
