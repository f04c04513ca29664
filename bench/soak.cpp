// The real window under ten minutes of mixed work (SOAK_SECONDS to shorten it): memory and
// descriptors at the start and the end, and every error the app logged (see soak.mjs).
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("soak.mjs"); }
