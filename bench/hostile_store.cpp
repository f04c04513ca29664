// Loading a hostile projects.json (50 MB of "[") against loading a valid store of the same size
// in the same run: time and peak memory of each load, measured in a child process of its own.
#include <fmt/format.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>

#include "commands/projects.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"

using namespace zorvik;

namespace {

struct Run {
    double ms;
    double peak_mb;
    bool refused;
};

// Loads the store in a fresh child, so its peak resident size is that of the load alone.
Run load_in_child(const Context& ctx) {
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        auto t0 = std::chrono::steady_clock::now();
        auto loaded = load_projects(ctx);
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        char refused = loaded ? 0 : 1;
        (void)!::write(fds[1], &ms, sizeof ms);
        (void)!::write(fds[1], &refused, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    Run run{};
    char refused = 0;
    (void)!::read(fds[0], &run.ms, sizeof run.ms);
    (void)!::read(fds[0], &refused, 1);
    ::close(fds[0]);
    int status = 0;
    rusage usage{};
    ::wait4(pid, &status, 0, &usage);
    run.peak_mb = static_cast<double>(usage.ru_maxrss) / 1024.0;
    run.refused = refused != 0;
    return run;
}

}  // namespace

int main() {
    constexpr std::size_t kBytes = 50u << 20;
    log::init({.file = {}, .to_stdout = false});
    test::Harness h;
    const fs::path file = h.paths.data_dir() / "projects.json";

    {
        std::string valid = R"({"projects": [], "next_port": 3100, "padding": ")";
        valid += std::string(kBytes - valid.size() - 2, 'x') + "\"}";
        std::ofstream(file, std::ios::binary) << valid;
    }
    Run baseline = load_in_child(h.ctx);
    { std::ofstream(file, std::ios::binary) << std::string(kBytes, '['); }
    Run hostile = load_in_child(h.ctx);

    fmt::print("valid 50 MB store:   {:8.1f} ms  peak {:6.1f} MB  ({})\n", baseline.ms,
               baseline.peak_mb, baseline.refused ? "refused" : "loaded");
    fmt::print("hostile 50 MB store: {:8.1f} ms  peak {:6.1f} MB  ({})\n", hostile.ms,
               hostile.peak_mb, hostile.refused ? "refused" : "loaded");
    fmt::print("ratio hostile/valid: time {:.2f}, peak memory {:.2f}\n", hostile.ms / baseline.ms,
               hostile.peak_mb / baseline.peak_mb);
    fmt::print("target: refused in under 1 s and under 100 MB: {}\n",
               hostile.refused && hostile.ms < 1000 && hostile.peak_mb < 100 ? "met" : "NOT met");
    return hostile.refused ? 0 : 1;
}
