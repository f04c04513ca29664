// The baseline of the terminal benchmarks: a program started on a raw pseudo-terminal that
// the benchmark reads and writes itself, without a session.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <poll.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "utils/process.hpp"

namespace zorvik::bench {

struct RawTerminal {
    Fd master;
    Fd terminal;  // held, as a session holds it
    Child child;
};

inline RawTerminal start_on_raw_terminal(const fs::path& program) {
    RawTerminal t;
    t.master = Fd(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!t.master || ::grantpt(t.master.get()) != 0 || ::unlockpt(t.master.get()) != 0) {
        fmt::print(stderr, "cannot open a pseudo-terminal\n");
        std::exit(1);
    }
    std::string name = ::ptsname(t.master.get());
    t.terminal = Fd(::open(name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    SpawnOptions opts;
    opts.argv = {program.string()};
    opts.new_session = true;
    opts.terminal = name;
    auto child = spawn(opts);
    if (!child) {
        fmt::print(stderr, "spawn failed: {}\n", child.error());
        std::exit(1);
    }
    t.child = std::move(*child);
    return t;
}

// Letters only: in character-at-a-time mode there is no line buffer to fill.
inline std::string keystroke(int i) { return std::string(1, static_cast<char>('a' + i % 26)); }

// Microseconds from writing one keystroke to the master until its echo is read back, for
// `count` keystrokes after `warmup`, once `program` has printed `ready`.
inline std::vector<double> raw_echo_latencies(const fs::path& program, int warmup, int count,
                                              const std::string& ready) {
    using Steady = std::chrono::steady_clock;
    auto raw = start_on_raw_terminal(program);
    const Fd& master = raw.master;
    std::string seen;
    char buf[4096];
    auto read_until = [&](const std::string& needle, std::size_t from) {
        while (seen.find(needle, from) == std::string::npos) {
            pollfd p{master.get(), POLLIN, 0};
            if (::poll(&p, 1, 10000) <= 0) return false;
            ssize_t n = ::read(master.get(), buf, sizeof buf);
            if (n <= 0) return false;
            seen.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    };
    read_until(ready, 0);
    std::vector<double> out;
    for (int i = 0; i < warmup + count; ++i) {
        std::string k = keystroke(i);
        std::size_t from = seen.size();
        auto t0 = Steady::now();
        [[maybe_unused]] auto w = ::write(master.get(), k.data(), k.size());
        if (!read_until(k, from)) break;
        if (i >= warmup)
            out.push_back(std::chrono::duration<double, std::micro>(Steady::now() - t0).count());
    }
    return out;
}

}  // namespace zorvik::bench
