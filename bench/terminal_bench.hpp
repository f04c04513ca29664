// The baseline of the terminal benchmarks: programs started on raw pseudo-terminals that the
// benchmark reads and writes itself, without a session.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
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

// `cwd` empty: the benchmark's own directory.
inline RawTerminal start_on_raw_terminal(const fs::path& program, const fs::path& cwd = {}) {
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
    if (!cwd.empty()) opts.cwd = cwd;
    auto child = spawn(opts);
    if (!child) {
        fmt::print(stderr, "spawn failed: {}\n", child.error());
        std::exit(1);
    }
    t.child = std::move(*child);
    return t;
}

// Reads `t` until its output holds `needle` after `from`, appending to `seen`.
inline bool read_until(RawTerminal& t, std::string& seen, std::string_view needle,
                       std::size_t from = 0, int timeout_ms = 10000) {
    char buf[4096];
    while (seen.find(needle, from) == std::string::npos) {
        pollfd p{t.master.get(), POLLIN, 0};
        if (::poll(&p, 1, timeout_ms) <= 0) return false;
        ssize_t n = ::read(t.master.get(), buf, sizeof buf);
        if (n <= 0) return false;
        seen.append(buf, static_cast<std::size_t>(n));
    }
    return true;
}

// Programs that print `ready`, wait for a line and then flood their terminal: one thread
// polls them all (as the app has one path to the page), from the go to `expected` bytes each.
inline double raw_flood_seconds(const std::vector<fs::path>& dirs, std::size_t expected,
                                std::string_view ready = "R") {
    std::vector<RawTerminal> terms;
    for (const auto& d : dirs) terms.push_back(start_on_raw_terminal(d / "run", d));
    for (auto& t : terms) {
        std::string seen;
        if (!read_until(t, seen, ready)) std::exit(1);
    }
    auto start = std::chrono::steady_clock::now();
    for (auto& t : terms) [[maybe_unused]] auto w = ::write(t.master.get(), "\n", 1);
    std::vector<std::size_t> got(terms.size(), 0);
    std::vector<char> buf(65536);
    std::size_t open = terms.size();
    std::vector<pollfd> fds;
    while (open > 0) {
        fds.clear();
        for (auto& t : terms) fds.push_back({t.master.get(), POLLIN, 0});
        if (::poll(fds.data(), fds.size(), 10000) <= 0) break;
        for (std::size_t i = 0; i < terms.size(); ++i) {
            if (got[i] >= expected || !(fds[i].revents & POLLIN)) continue;
            ssize_t n = ::read(terms[i].master.get(), buf.data(), buf.size());
            if (n <= 0) continue;
            got[i] += static_cast<std::size_t>(n);
            if (got[i] >= expected) --open;
        }
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& t : terms) {
        ::kill(t.child.pid(), SIGKILL);
        t.child.wait();
    }
    if (open > 0) fmt::print(stderr, "raw read stopped short\n");
    return s;
}

// A program that prints `ready` in character-at-a-time mode with echo on: each keystroke
// written is timed until its echo is read back. Microseconds, sorted.
inline std::vector<double> raw_echo_latencies(const fs::path& program, int keystrokes, int warmup,
                                              const std::string& ready, const fs::path& cwd = {}) {
    auto raw = start_on_raw_terminal(program, cwd);
    std::string seen;
    read_until(raw, seen, ready);
    std::vector<double> out;
    for (int i = 0; i < warmup + keystrokes; ++i) {
        std::string k(1, static_cast<char>('a' + i % 26));
        std::size_t from = seen.size();
        auto t0 = std::chrono::steady_clock::now();
        [[maybe_unused]] auto w = ::write(raw.master.get(), k.data(), k.size());
        if (!read_until(raw, seen, k, from)) break;
        if (i >= warmup) {
            out.push_back(
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0)
                    .count());
        }
    }
    ::kill(raw.child.pid(), SIGKILL);
    raw.child.wait();
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zorvik::bench
