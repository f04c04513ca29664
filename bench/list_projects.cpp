// list_projects in the real window at 10, 1,000 and 10,000 stored projects, beside the page's
// own parse of the same answer in the same run (see list_projects.mjs).
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("list_projects.mjs"); }
