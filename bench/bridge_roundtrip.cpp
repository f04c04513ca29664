// The bridge round trip in the real window: a trivial command against a bare reply from the
// same message handler, in one page run. Prints p50s and their ratio (target <= 1.3x).
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("bridge_roundtrip.mjs"); }
