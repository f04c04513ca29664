// Chat rendering in the real window: 2,000 stream lines of a scripted turn, first line to the
// final message rendered in the chat view, beside the same lines as bare events at the page, in
// one run. Prints both and their ratio (target <= 2x).
#include "bridge_node_runner.hpp"

int main() { return zorvik::bench::run_node_bench("chat_render.mjs"); }
