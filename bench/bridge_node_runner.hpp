// Runs one of the bridge benchmarks' Node scripts with the built app's path and waits for it.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "utils/process.hpp"

namespace zorvik::bench {

// Runs node on bench/<script> under the source tree with the parent's environment plus
// ZORVIK_BINARY and ZORVIK_BENCH_DIR, and turns the outcome into 0 only when node starts and exits
// successfully, 1 otherwise.
inline int run_node_bench(const std::string& script, std::vector<std::string> extra_env = {}) {
    Env env = Env::inherit();
    env.set("ZORVIK_BINARY", ZORVIK_BINARY);
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    // If /proc/self/exe cannot be read, the variable is still set, to an empty string.
    env.set("ZORVIK_BENCH_DIR", ec ? std::string() : self.parent_path().string());
    for (const auto& kv : extra_env) {
        auto eq = kv.find('=');
        // An entry with no '=' gets npos from find, so the key is the whole entry and npos + 1
        // wraps to 0, making the value the whole entry too.
        env.set(kv.substr(0, eq), kv.substr(eq + 1));
    }
    SpawnOptions opt;
    opt.argv = {"node", std::string(ZORVIK_SOURCE_DIR) + "/bench/" + script};
    opt.env = env;
    opt.out = Stdio::Inherit;
    opt.err = Stdio::Inherit;
    auto child = spawn(opt);
    if (!child) {
        std::fprintf(stderr, "cannot start node: %s\n", child.error().c_str());
        return 1;
    }
    auto status = child->wait();
    return status.success() ? 0 : 1;
}

}  // namespace zorvik::bench
