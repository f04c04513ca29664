// The preview's start in the real window: "Start server" to the preview frame's first load,
// beside `go run .` of the same project to its first answer, in one run. Prints both and their
// ratio (target <= 1.3x).
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("preview_first_load.mjs"); }
