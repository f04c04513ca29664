// Start-up as a person sees it in the real window, with no driver attached: process start
// until the window shows the first frame equal to its settled one, for the welcome screen and
// the signed-in workbench beside the same shell's built-in blank page, on both WebKit render
// paths, with Mesa's shader cache cold and warm. Prints each and the per-round ratios.
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("first_screen.mjs"); }
