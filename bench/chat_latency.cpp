// Chat line latency: a line written by the agent until its "chat-event-" event, against the
// same agent's line read straight from its stdout pipe in the same run. The fake agent relays
// a FIFO to its stdout with cat, so the line is timed from the moment it is written.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/dispatcher.hpp"
#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using Steady = std::chrono::steady_clock;
using Micros = std::chrono::duration<double, std::micro>;

namespace {

// Each timed run writes kWarmup + kLines = 2050 lines and keeps only the last 2000 timings.
constexpr int kLines = 2000;
constexpr int kWarmup = 50;

// Keeps every chat-event-* arrival in order with its time, so entry i is the i-th line the agent
// relayed; chat-done-* only sets the done flag.
class TimingSink final : public EventSink {
  public:
    void emit(std::string_view event, const json& payload) override {
        // The time is read before taking the lock, so waiting on the mutex is not counted as
        // latency.
        auto now = Steady::now();
        std::lock_guard lock(mu_);
        if (event.starts_with("chat-event-")) lines_.emplace_back(payload.value("line", ""), now);
        if (event.starts_with("chat-done-")) done_ = true;
        cv_.notify_all();
    }
    // Blocks until at least index + 1 lines have arrived and returns the time of entry index, or
    // nullopt after 10 s; time_lines asks for 0, 1, 2, … in write order.
    std::optional<Steady::time_point> wait_line(std::size_t index) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(10), [&] { return lines_.size() > index; }))
            return std::nullopt;
        return lines_[index].second;
    }
    bool wait_done() {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(10), [&] { return done_; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Steady::time_point>> lines_;
    bool done_ = false;
};

struct Stats {
    double p50, p99;
};

// Sorts a copy and picks by index: p50 is element n/2 and p99 element n*99/100, so with 2000
// samples these are indices 1000 and 1980. main only calls it after checking that each vector
// holds kLines samples.
Stats summarize(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v[v.size() * 99 / 100]};
}

// For example, line(3) is {"type":"assistant","n":3} followed by a newline, one JSON object per
// line.
std::string line(int i) { return fmt::format("{{\"type\":\"assistant\",\"n\":{}}}\n", i); }

// Writes each line into the FIFO and times it until `arrived(i)` reports it.
template <typename Arrived>
std::vector<double> time_lines(const fs::path& fifo, Arrived arrived) {
    // Opening a FIFO for writing blocks until some process opens it for reading, so the relay (or
    // the agent) has to be running already.
    Fd w(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    std::vector<double> out;
    for (int i = 0; i < kWarmup + kLines; ++i) {
        std::string l = line(i);
        auto t0 = Steady::now();
        [[maybe_unused]] auto n = ::write(w.get(), l.data(), l.size());
        auto t1 = arrived(static_cast<std::size_t>(i));
        // A line that never arrives ends the run early, and main's size check then reports the
        // short result.
        if (!t1) break;
        // Warm-up lines go through the same write and wait but their timings are dropped.
        if (i >= kWarmup) out.push_back(Micros(*t1 - t0).count());
    }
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
    register_chat_commands(d);

    fs::path fifo_raw = paths.root() / "raw.fifo";
    fs::path fifo_chat = paths.root() / "chat.fifo";
    ::mkfifo(fifo_raw.c_str(), 0600);
    ::mkfifo(fifo_chat.c_str(), 0600);
    // The fake agent only execs cat on the chat FIFO, so whatever is written there comes out on
    // its stdout.
    fs::path agent = *paths.home_dir() / ".local/bin/claude";
    test::write_script(agent, fmt::format("#!/bin/sh\nexec cat '{}'\n", fifo_chat.string()));

    // Baseline: the same relay, its stdout pipe read directly.
    SpawnOptions opts;
    // The baseline relay is a plain cat on a second FIFO, with its stdout read here instead of by
    // the app.
    opts.argv = {"cat", fifo_raw.string()};
    auto relay = spawn(opts);
    if (!relay) return 1;
    std::string pending;
    char buf[8192];
    auto raw = time_lines(fifo_raw, [&](std::size_t) -> std::optional<Steady::time_point> {
        // Reads until pending holds a full line, then removes exactly one line; lines that came in
        // the same read are credited on later calls without another read.
        while (pending.find('\n') == std::string::npos) {
            pollfd p{relay->stdout_fd().get(), POLLIN, 0};
            // A 10 s poll timeout, an error or EOF all end the baseline as a missing line.
            if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
            ssize_t n = ::read(relay->stdout_fd().get(), buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            pending.append(buf, static_cast<std::size_t>(n));
        }
        auto now = Steady::now();
        pending.erase(0, pending.find('\n') + 1);
        return now;
    });
    relay->wait();

    // Starts the agent through the chat command first, so the open in time_lines waits until the
    // agent's cat opens the chat FIFO.
    auto sent = test::call(d, "send_chat_message",
                           {{"sessionId", new_uuid_v4()},
                            {"message", "bench"},
                            {"workingDir", paths.root().string()},
                            {"isFirstTurn", true}});
    if (!sent) return 1;
    auto chat = time_lines(fifo_chat, [&](std::size_t i) { return sink.wait_line(i); });
    // Waits up to 10 s for chat-done; the result is not checked.
    sink.wait_done();

    // Both runs need all kLines measured samples before percentiles are taken.
    if (raw.size() < kLines || chat.size() < kLines) {
        fmt::print(stderr, "lost lines: raw {} chat {}\n", raw.size(), chat.size());
        return 1;
    }
    auto r = summarize(raw);
    auto c = summarize(chat);
    fmt::print("chat line latency over {} lines (written by the agent -> event)\n", kLines);
    fmt::print("  raw pipe read   p50 {:8.1f} us  p99 {:8.1f} us\n", r.p50, r.p99);
    fmt::print("  chat-event      p50 {:8.1f} us  p99 {:8.1f} us\n", c.p50, c.p99);
    // A ratio above 1 means the chat event arrives later than the raw pipe read.
    fmt::print("  ratio           p50 {:8.2f}x    p99 {:8.2f}x\n", c.p50 / r.p50, c.p99 / r.p99);
    return 0;
}
