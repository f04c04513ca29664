// Latency from a line written by a deploy tool to its "deploy-log" event, against the same
// tool's line read straight from its stdout pipe in the same run.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bindings/dispatcher.hpp"
#include "commands/deploy.hpp"
#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

using namespace zorvik;
using Steady = std::chrono::steady_clock;

namespace {

// Line count for each of the three measurements: the inline baseline, the threaded baseline and
// the deploy job.
constexpr int kLines = 2000;

// Timestamps each deploy-log line as the monitor emits it.
class TimingSink final : public EventSink {
  public:
    // The time is read before locking; deploy-log payloads are kept with their text, deploy-status
    // sets done whatever its payload, and any other event only wakes waiters.
    void emit(std::string_view event, const json& payload) override {
        auto now = Steady::now();
        std::lock_guard lock(mu_);
        if (event == "deploy-log") {
            arrivals_.emplace_back(payload.value("line", ""), now);
        } else if (event == "deploy-status") {
            done_ = true;
        }
        cv_.notify_all();
    }
    // Waits for the line `line`; returns its arrival time.
    std::optional<Steady::time_point> wait_line(const std::string& line) {
        std::unique_lock lock(mu_);
        // The predicate scans only from seen_, so lines already consumed can never match again.
        bool ok = cv_.wait_for(lock, std::chrono::seconds(10), [&] {
            for (std::size_t i = seen_; i < arrivals_.size(); ++i) {
                if (arrivals_[i].first == line) return true;
            }
            return false;
        });
        if (!ok) return std::nullopt;
        // Moves seen_ past any earlier non-matching lines and past the match itself, so the next
        // call starts after it; skipped lines are not revisited.
        for (; seen_ < arrivals_.size(); ++seen_) {
            if (arrivals_[seen_].first == line) return arrivals_[seen_++].second;
        }
        return std::nullopt;
    }
    bool wait_done() {
        std::unique_lock lock(mu_);
        // The deploy can take longer to finish than a single line, so this wait allows 20 s
        // instead of 10.
        return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return done_; });
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::pair<std::string, Steady::time_point>> arrivals_;
    std::size_t seen_ = 0;
    bool done_ = false;
};

struct Stats {
    double p50_us, p99_us;
};

// Uses the index q·(n−1), truncated: for 2000 samples p50 is index 999 (from 999.5) and p99 is
// index 1979 (from 1979.01).
Stats stats(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    auto at = [&](double q) {
        return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
    };
    return {at(0.50), at(0.99)};
}

double us(Steady::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Returns true only if the whole line, newline included, went out in a single write.
bool write_line(int fd, const std::string& line) {
    std::string text = line + "\n";
    return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

}  // namespace

int main() {
    log::set_capture(nullptr);
    log::init({.file = {}, .max_file_bytes = 40000, .to_stdout = false});
    test::TempPaths paths;
    test::FakeSettings settings;
    test::FakeClock clock;
    TimingSink sink;
    Context ctx{sink, paths, settings, clock};

    // All three runs use this one FIFO, and each run opens its own write end.
    fs::path fifo = paths.root() / "lines.fifo";
    if (::mkfifo(fifo.c_str(), 0600) != 0) {
        std::perror("mkfifo");
        return 1;
    }
    // The fake ko echoes each line it is fed, as a build tool prints its progress.
    fs::path ko = paths.data_dir() / "tools" / "ko" / "ko";
    // The fake ko reads the FIFO on fd 3 and echoes each line, then exits when the FIFO hits EOF
    // because every writer has closed.
    test::write_script(ko, "#!/bin/sh\nexec 3<'" + fifo.string() +
                               "'\nwhile IFS= read -r l <&3; do printf '%s\\n' \"$l\"; done\n");
    // The fake flyctl prints bench-token for "auth token" and exits 0 with no output for any other
    // call.
    test::write_script(paths.root() / "home" / ".fly" / "bin" / "flyctl",
                       "#!/bin/sh\n[ \"$1 $2\" = 'auth token' ] && echo bench-token\nexit 0\n");
    fs::create_directories(paths.data_dir() / "projects" / "demo");
    // One project, p1, whose path exists on disk; the deploy call below refers to it by this id.
    json projects = {{"projects",
                      {{{"id", "p1"},
                        {"name", "demo"},
                        {"slug", "demo"},
                        {"path", (paths.data_dir() / "projects" / "demo").string()},
                        {"port", 3100},
                        {"template", "claude"},
                        {"go_server_pid", nullptr},
                        {"created_at", "2026-01-01T00:00:00+00:00"}}}},
                     {"next_port", 3101}};
    {
        FILE* f = std::fopen((paths.data_dir() / "projects.json").c_str(), "w");
        std::fputs(projects.dump(2).c_str(), f);
        std::fclose(f);
    }

    // Baselines: the same tool, its stdout read directly, on this thread (poll right after the
    // write) and on a reader thread that timestamps each line as the monitor does.
    auto raw_run = [&](bool reader_thread) -> std::optional<std::vector<double>> {
        SpawnOptions opts;
        opts.argv = {ko.string()};
        opts.err = Stdio::Null;
        auto child = spawn(opts);
        if (!child) return std::nullopt;
        // This open blocks until the spawned ko has opened the FIFO for reading.
        int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        int r = child->stdout_fd().get();
        std::vector<double> out;
        // Inline baseline: poll and read on this thread right after each write.
        if (!reader_thread) {
            std::string buf;
            for (int i = 0; i < kLines; ++i) {
                auto t0 = Steady::now();
                write_line(w, fmt::format("baseline line {}", i));
                while (buf.find('\n') == std::string::npos) {
                    pollfd p{r, POLLIN, 0};
                    if (::poll(&p, 1, 10000) <= 0) return std::nullopt;
                    char tmp[4096];
                    ssize_t n = ::read(r, tmp, sizeof tmp);
                    if (n <= 0) return std::nullopt;
                    buf.append(tmp, static_cast<std::size_t>(n));
                }
                // The time is taken as soon as a full line is buffered, before that line is
                // removed.
                out.push_back(us(Steady::now() - t0));
                buf.erase(0, buf.find('\n') + 1);
            }
        } else {
            TimingSink lines;
            // Threaded baseline: a reader thread splits stdout into lines and stamps each through
            // a TimingSink as a deploy-log event, which mirrors how the monitor times lines.
            std::thread reader([&] {
                LineSplitter split([&](std::string line) {
                    lines.emit("deploy-log", {{"line", line}});
                });
                read_two(
                    r, -1, [&](std::string_view b) { split.feed(b); }, nullptr);
            });
            for (int i = 0; i < kLines; ++i) {
                std::string line = fmt::format("baseline line {}", i);
                auto t0 = Steady::now();
                write_line(w, line);
                auto arrived = lines.wait_line(line);
                if (!arrived) break;
                out.push_back(us(*arrived - t0));
            }
            ::close(w);
            // Setting w to -1 stops the common close below from closing the descriptor a second
            // time.
            w = -1;
            reader.join();
        }
        if (w >= 0) ::close(w);
        child->wait();
        // A baseline with fewer than kLines samples counts as a failure.
        if (out.size() != static_cast<std::size_t>(kLines)) return std::nullopt;
        return out;
    };
    auto inline_read = raw_run(false);
    auto thread_read = raw_run(true);
    if (!inline_read || !thread_read) {
        std::fprintf(stderr, "baseline failed\n");
        return 1;
    }

    // Through a deploy job: the shell runs the tool, the monitor emits each line.
    TaskPool pool;
    Dispatcher d(ctx, pool);
    register_deploy_commands(d);
    // Starts the deploy job, whose ko is then fed through the same FIFO by the loop below.
    auto reply = test::call(d, "deploy_project_byof", {{"projectId", "p1"}, {"appName", "bench"}});
    if (!reply) {
        std::fprintf(stderr, "deploy failed: %s\n", reply.error().dump().c_str());
        return 1;
    }
    // This open blocks until the job's ko has opened the FIFO for reading.
    int w = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    std::vector<double> deploy;
    for (int i = 0; i < kLines; ++i) {
        std::string line = fmt::format("deploy line {}", i);
        auto t0 = Steady::now();
        write_line(w, line);
        // Matching is by text, so any other deploy-log lines the job emits are skipped.
        auto arrived = sink.wait_line(line);
        if (!arrived) {
            std::fprintf(stderr, "line %d never arrived\n", i);
            return 1;
        }
        deploy.push_back(us(*arrived - t0));
    }
    ::close(w);
    sink.wait_done();
    deploy::wait_for_monitors(std::chrono::seconds(20));

    Stats a = stats(*inline_read), b = stats(*thread_read), dl = stats(deploy);
    std::printf("deploy-log latency over %d lines (tool line written -> event emitted)\n", kLines);
    std::printf("  baseline, pipe read inline:       p50 %7.1f us  p99 %7.1f us\n", a.p50_us,
                a.p99_us);
    std::printf("  baseline, pipe read on a thread:  p50 %7.1f us  p99 %7.1f us\n", b.p50_us,
                b.p99_us);
    std::printf("  deploy-log event:                 p50 %7.1f us  p99 %7.1f us\n", dl.p50_us,
                dl.p99_us);
    // Comparing with the threaded read shows the cost beyond what any reader thread pays.
    std::printf("  ratio to threaded read: p50 %.2f  p99 %.2f\n", dl.p50_us / b.p50_us,
                dl.p99_us / b.p99_us);
    std::printf("  ratio to inline read:   p50 %.2f  p99 %.2f\n", dl.p50_us / a.p50_us,
                dl.p99_us / a.p99_us);
    return 0;
}
