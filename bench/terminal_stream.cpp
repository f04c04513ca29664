// Terminal output through the real window: bytes per second from flooding sessions to the
// page's listener, a command's round trip and keystroke echo during a flood, and the memory
// a flood costs, each beside its floor measured in the same run (see terminal_stream.mjs).
//
// The script calls back into this program for the floors that need a raw pseudo-terminal:
//   --raw-flood <bytes each> <dir>...   seconds for one thread to read every dir's ./run
//   --raw-echo <dir> <keystrokes>       p50 and p99 of echo on a raw terminal, microseconds
#include <fmt/format.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bridge_node_runner.hpp"
#include "terminal_bench.hpp"

int main(int argc, char** argv) {
    using namespace zorvik;
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--raw-flood") {
        std::vector<fs::path> dirs(args.begin() + 2, args.end());
        double s = bench::raw_flood_seconds(dirs, std::stoull(args[1]));
        fmt::print("{{\"seconds\":{}}}\n", s);
        return 0;
    }
    if (args.size() == 3 && args[0] == "--raw-echo") {
        fs::path dir = args[1];
        auto v = bench::raw_echo_latencies(dir / "run", std::stoi(args[2]), 50, "READY", dir);
        if (v.empty()) return 1;
        fmt::print("{{\"p50\":{},\"p99\":{}}}\n", v[v.size() / 2], v[v.size() * 99 / 100]);
        return 0;
    }
    return bench::run_node_bench("terminal_stream.mjs");
}
