// Terminal output throughput at the native sink: a program writing a large file to its
// terminal, read through a session into a recording sink, against raw reads of a
// pseudo-terminal running the same program in the same run. terminal_stream measures the same
// at the page's listener.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/dispatcher.hpp"
#include "commands/registry.hpp"
#include "commands/terminal.hpp"
#include "shell/bridge.hpp"
#include "support/support.hpp"
#include "terminal_bench.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using Steady = std::chrono::steady_clock;

namespace {

constexpr std::size_t kBytes = 32u << 20;
constexpr int kRounds = 5;

enum class Render { None, Base64 };

// Keeps every byte it receives (or, like the shell, only their Base64 text) and wakes the
// waiter once all expected bytes are in. Acknowledges each emission at once.
class RecordingBytesSink final : public EventSink {
  public:
    explicit RecordingBytesSink(Render render) : render_(render) {}
    void emit(std::string_view, const json&) override {}
    void emit_bytes(std::string_view, std::string_view bytes, Taken taken) override {
        std::size_t text = render_ == Render::Base64 ? base64_encode(bytes).size() : 0;
        {
            std::lock_guard lock(mu_);
            if (render_ == Render::None)
                bytes_.append(bytes);
            else
                received_ += bytes.size();
            text_bytes_ += text;
            // Only the last emission wakes the waiter: a wake-up per emission would charge the
            // reader for the measuring thread's scheduling.
            if (bytes_.size() + received_ >= expected_) cv_.notify_all();
        }
        if (taken) taken();
    }
    bool wait_bytes(std::size_t n) {
        std::unique_lock lock(mu_);
        expected_ = n;
        return cv_.wait_for(lock, std::chrono::seconds(60),
                            [&] { return bytes_.size() + received_ >= n; });
    }
    void reset() {
        std::lock_guard lock(mu_);
        bytes_.clear();
        if (render_ == Render::None) bytes_.reserve(kBytes);
        received_ = 0;
    }
    // Empty when encoding: only the recording run keeps the bytes to compare.
    const std::string& bytes() const { return bytes_; }

  private:
    Render render_;
    std::mutex mu_;
    std::condition_variable cv_;
    std::string bytes_;
    std::size_t received_ = 0;
    std::size_t text_bytes_ = 0;
    std::size_t expected_ = 0;
};

double raw_seconds(const fs::path& producer) {
    auto start = Steady::now();
    auto raw = bench::start_on_raw_terminal(producer);
    std::vector<char> buf(4096);
    std::size_t total = 0;
    while (total < kBytes) {
        ssize_t n = ::read(raw.master.get(), buf.data(), buf.size());
        if (n <= 0) break;
        total += static_cast<std::size_t>(n);
    }
    double s = std::chrono::duration<double>(Steady::now() - start).count();
    raw.child.wait();
    if (total != kBytes) fmt::print(stderr, "raw read got {} of {} bytes\n", total, kBytes);
    return s;
}

double session_seconds(Dispatcher& d, RecordingBytesSink& sink, const std::string& expected) {
    sink.reset();
    auto start = Steady::now();
    auto id =
        test::call(d, "create_pty",
                   {{"projectId", "bench"}, {"projectPath", "/"}, {"rows", 24}, {"cols", 80}});
    if (!id) {
        fmt::print(stderr, "create_pty failed: {}\n", id.error().dump());
        std::exit(1);
    }
    bool complete = sink.wait_bytes(kBytes);
    double s = std::chrono::duration<double>(Steady::now() - start).count();
    if (!complete || (!sink.bytes().empty() && sink.bytes() != expected))
        fmt::print(stderr, "session output incomplete or changed\n");
    test::call(d, "close_pty", {{"ptyId", *id}});
    return s;
}

}  // namespace

int main() {
    log::set_capture(nullptr);
    log::init({.file = {}, .to_stdout = false});
    test::TempPaths paths;
    test::FakeSettings settings;
    test::FakeClock clock;

    // No newlines, so the terminal passes the bytes through unchanged.
    std::string expected;
    expected.reserve(kBytes);
    const std::string pattern = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
    while (expected.size() < kBytes) expected += pattern;
    expected.resize(kBytes);
    fs::path data = paths.root() / "data.txt";
    std::ofstream(data, std::ios::binary) << expected;
    fs::path producer = paths.root() / "producer";
    test::write_script(producer, fmt::format("#!/bin/sh\nexec cat '{}'\n", data.string()));
    ::setenv("SHELL", producer.c_str(), 1);

    fmt::print("terminal output throughput, {} MiB per run, best of {}\n", kBytes >> 20, kRounds);
    const std::pair<Render, const char*> modes[] = {
        {Render::None, "recording sink"}, {Render::Base64, "sink + Base64 of each emission"}};
    for (auto [render, label] : modes) {
        RecordingBytesSink sink(render);
        Context ctx{sink, paths, settings, clock};
        TaskPool pool;
        Dispatcher d(ctx, pool);
        register_terminal_commands(d);
        double raw = 1e9, session = 1e9;
        for (int i = 0; i < kRounds; ++i) {
            raw = std::min(raw, raw_seconds(producer));
            session = std::min(session, session_seconds(d, sink, expected));
        }
        fmt::print(
            "  {:<34} raw {:7.1f} MiB/s  session {:7.1f} MiB/s  ratio {:.2f}x (target >= 0.80x)\n",
            label, (kBytes >> 20) / raw, (kBytes >> 20) / session, raw / session);
        close_all_pty_sessions();
    }
    return 0;
}
