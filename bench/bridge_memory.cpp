// Memory of the app with its web processes after the page has loaded (PSS, summed), against a
// bare GTK + WebKitGTK window with a blank page, and the stripped size of the app binary.
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("bridge_memory.mjs"); }
