// Start-up in the real window: process start to the interface's first screen painted, beside
// the same shell's built-in blank page, median of several launches of each in one run. Prints
// both and their ratio (target <= 1.2x).
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("first_screen.mjs"); }
