// Keystroke echo through the real window (a key typed into the page's terminal -> write_pty ->
// the terminal's echo -> "pty-output-" event -> the terminal widget's buffer), beside the same
// echo read straight from a raw pseudo-terminal in the same run; then a trivial command's round
// trip while a terminal is flooded by `yes`, beside the same round trip with the page idle.
#include <fmt/format.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "bridge_node_runner.hpp"
#include "terminal_bench.hpp"

using namespace zorvik;

int main() {
    constexpr int kWarmup = 50;
    constexpr int kKeystrokes = 1500;
    const std::string ready = "READY-FOR-KEYS";

    char dir_template[] = "/tmp/zorvik-bench-window-XXXXXX";
    if (!::mkdtemp(dir_template)) return 1;
    fs::path dir = dir_template;
    // Character-at-a-time input with the terminal's echo on, read and dropped by cat; in a
    // project directory named "flood", `yes` for a few seconds instead.
    fs::path typist = dir / "typist";
    {
        std::ofstream f(typist);
        f << "#!/bin/sh\n"
             "case \"$PWD\" in *flood*) sleep 0.3; timeout 6 yes; exec cat >/dev/null;; esac\n"
             "stty -icanon\necho "
          << ready << "\nexec cat >/dev/null\n";
    }
    fs::permissions(typist, fs::perms::owner_all);

    auto raw = bench::raw_echo_latencies(typist, kKeystrokes, kWarmup, ready);
    if (raw.size() < static_cast<std::size_t>(kKeystrokes)) {
        fmt::print(stderr, "lost raw echoes: {}\n", raw.size());
        return 1;
    }
    std::sort(raw.begin(), raw.end());
    double p50 = raw[raw.size() / 2], p99 = raw[raw.size() * 99 / 100];

    int rc = bench::run_node_bench("terminal_window.mjs",
                                   {"ZORVIK_BENCH_SHELL=" + typist.string(),
                                    fmt::format("ZORVIK_BENCH_RAW_P50_US={:.1f}", p50),
                                    fmt::format("ZORVIK_BENCH_RAW_P99_US={:.1f}", p99),
                                    fmt::format("ZORVIK_BENCH_KEYS={}", kKeystrokes),
                                    fmt::format("ZORVIK_BENCH_WARMUP={}", kWarmup)});
    std::error_code ec;
    fs::remove_all(dir, ec);
    return rc;
}
