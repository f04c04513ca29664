// Keystroke echo latency: one byte sent with write_pty until its echo arrives as a
// "pty-output-" event, against the same keystroke written and read back on a raw
// pseudo-terminal in the same run. The terminal's own echo answers, as for a shell prompt.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/terminal.hpp"
#include "support/support.hpp"
#include "terminal_bench.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

using namespace zorvik;
using Steady = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

namespace {

constexpr int kKeystrokes = 2000;
constexpr int kWarmup = 50;
const std::string kReady = "READY-FOR-KEYS";

// Notes when each output byte arrives.
class TimingSink final : public EventSink {
  public:
    void emit(std::string_view, const json& payload) override {
        auto now = Steady::now();
        std::lock_guard lock(mu_);
        for (const auto& b : payload) text_.push_back(static_cast<char>(b.get<unsigned>()));
        last_ = now;
        cv_.notify_all();
    }
    // Waits until the output holds `needle` after position `from`; returns when it arrived.
    std::optional<Steady::time_point> wait_for_text(const std::string& needle, std::size_t from) {
        std::unique_lock lock(mu_);
        bool ok = cv_.wait_for(lock, std::chrono::seconds(10),
                               [&] { return text_.find(needle, from) != std::string::npos; });
        if (!ok) return std::nullopt;
        return last_;
    }
    std::size_t size() {
        std::lock_guard lock(mu_);
        return text_.size();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string text_;
    Steady::time_point last_;
};

struct Stats {
    double p50, p99;
};

Stats summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

// Letters only: in character-at-a-time mode there is no line buffer to fill.
std::string keystroke(int i) { return std::string(1, static_cast<char>('a' + i % 26)); }

std::vector<double> session_latencies(Dispatcher& d, TimingSink& sink) {
    auto id =
        test::call(d, "create_pty",
                   {{"projectId", "bench"}, {"projectPath", "/"}, {"rows", 24}, {"cols", 80}});
    if (!id) std::exit(1);
    sink.wait_for_text(kReady, 0);
    std::vector<double> out;
    for (int i = 0; i < kWarmup + kKeystrokes; ++i) {
        std::string k = keystroke(i);
        std::size_t from = sink.size();
        json data = test::bytes_arg(k.substr(0, 1));
        auto t0 = Steady::now();
        test::call(d, "write_pty", {{"ptyId", *id}, {"data", data}});
        auto t1 = sink.wait_for_text(k, from);
        if (!t1) break;
        if (i >= kWarmup) out.push_back(Micros(*t1 - t0).count());
    }
    test::call(d, "close_pty", {{"ptyId", *id}});
    return out;
}

}  // namespace

int main() {
    log::init({.file = {}, .to_stdout = false});
    test::TempPaths paths;
    test::FakeSettings settings;
    test::FakeClock clock;
    TimingSink sink;
    Context ctx{sink, paths, settings, clock};
    TaskPool pool;
    Dispatcher d(ctx, pool);
    register_terminal_commands(d);

    // Character-at-a-time input with the terminal's echo on, read and dropped by cat.
    fs::path typist = paths.root() / "typist";
    test::write_script(typist,
                       "#!/bin/sh\nstty -icanon\necho " + kReady + "\nexec cat >/dev/null\n");
    ::setenv("SHELL", typist.c_str(), 1);

    auto raw = bench::raw_echo_latencies(typist, kKeystrokes, kWarmup, kReady);
    auto session = session_latencies(d, sink);
    if (raw.size() < kKeystrokes || session.size() < kKeystrokes) {
        fmt::print(stderr, "lost echoes: raw {} session {}\n", raw.size(), session.size());
        return 1;
    }
    auto r = summarize(raw);
    auto s = summarize(session);
    fmt::print("keystroke echo latency over {} keystrokes (write -> output event)\n", kKeystrokes);
    fmt::print("  raw terminal  p50 {:8.1f} us  p99 {:8.1f} us\n", r.p50, r.p99);
    fmt::print("  write_pty     p50 {:8.1f} us  p99 {:8.1f} us\n", s.p50, s.p99);
    fmt::print("  ratio         p50 {:8.2f}x    p99 {:8.2f}x\n", s.p50 / r.p50, s.p99 / r.p99);
    return 0;
}
