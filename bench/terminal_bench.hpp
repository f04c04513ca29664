// The baseline of the terminal benchmarks: a program started on a raw pseudo-terminal that
// the benchmark reads and writes itself, without a session.
#pragma once

#include <fcntl.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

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

}  // namespace zorvik::bench
