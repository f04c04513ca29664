// A page that falls behind: the sink withholds the acknowledgement of what it was given.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "commands/terminal.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"

namespace zorvik {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kBound = 1024 * 1024;   // what a reader may have untaken
constexpr std::size_t kEmission = 64 * 1024;  // one emission at most

class WithholdingSink final : public EventSink {
  public:
    void emit(std::string_view, const json&) override {}
    void emit_bytes(std::string_view, std::string_view bytes, Taken taken) override {
        Taken now;
        {
            std::lock_guard lock(mu_);
            got_.append(bytes);
            if (holding_) {
                held_.emplace_back(bytes.size(), std::move(taken));
                untaken_ += bytes.size();
            } else {
                now = std::move(taken);
            }
        }
        cv_.notify_all();
        if (now) now();
    }
    void end_bytes(std::string_view) override {
        std::lock_guard lock(mu_);
        ended_ = true;
        cv_.notify_all();
    }
    // Runs every withheld acknowledgement; with `keep_up`, later ones run at once.
    void release(bool keep_up) {
        std::vector<std::pair<std::size_t, Taken>> held;
        {
            std::lock_guard lock(mu_);
            held.swap(held_);
            untaken_ = 0;
            holding_ = !keep_up;
        }
        for (auto& [n, t] : held) t();
    }
    bool wait(const std::function<bool(const std::string& got, std::size_t untaken, bool ended)>& p,
              std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, timeout, [&] { return p(got_, untaken_, ended_); });
    }
    std::size_t untaken() {
        std::lock_guard lock(mu_);
        return untaken_;
    }
    std::string got() {
        std::lock_guard lock(mu_);
        return got_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::string got_;
    std::vector<std::pair<std::size_t, Taken>> held_;
    std::size_t untaken_ = 0;
    bool holding_ = true;
    bool ended_ = false;
};

// The pid of the process whose command line holds `needle`, or -1.
pid_t find_process(const std::string& needle) {
    for (const auto& entry : fs::directory_iterator("/proc")) {
        std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto cmd = read_file(entry.path() / "cmdline");  // fails, not throws, once it has ended
        if (cmd && cmd->find(needle) != std::string::npos) return std::stoi(name);
    }
    return -1;
}

// The process sleeps in write(1, ...): its terminal is full because nobody reads it.
bool blocked_writing_stdout(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/syscall");
    std::string line;
    std::getline(in, line);
    return line.starts_with("1 0x1 ");
}

template <typename F>
bool eventually(F f, std::chrono::milliseconds timeout = 20s) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!f()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

class FlowControlTest : public ::testing::Test {
  protected:
    WithholdingSink sink;
    test::TempPaths paths;
    test::FakeSettings settings;
    test::FakeClock clock;
    Context ctx{sink, paths, settings, clock};
    TaskPool pool;
    Dispatcher d{ctx, pool};
    fs::path data = paths.root() / "flood-data.bin";
    std::string expected;

    void SetUp() override {
        log::set_capture([](const std::string&, log::Level, const std::string&) {});
        register_terminal_commands(d);
        // Every byte value, in a pattern whose period does not divide any read size.
        for (std::size_t i = 0; expected.size() < 6 * kBound; ++i)
            expected += static_cast<char>((i * 7 + i / 251) & 0xff);
        std::ofstream(data, std::ios::binary) << expected;
        // Raw and without echo: the terminal passes the bytes through unchanged.
        fs::path shell = paths.root() / "flood";
        test::write_script(shell, "#!/bin/sh\nstty raw -echo\nexec cat '" + data.string() + "'\n");
        ::setenv("SHELL", shell.c_str(), 1);
    }
    void TearDown() override {
        sink.release(true);
        close_all_pty_sessions();
        log::set_capture(nullptr);
    }

    std::string create() {
        auto r = test::call(d, "create_pty",
                            {{"projectId", "p1"},
                             {"projectPath", paths.root().string()},
                             {"rows", 24},
                             {"cols", 80}});
        EXPECT_TRUE(r.has_value());
        return r ? r->get<std::string>() : std::string();
    }
};

TEST_F(FlowControlTest, APageThatFallsBehindPausesTheReaderAndLosesNothing) {
    std::string id = create();
    ASSERT_TRUE(
        sink.wait([](const std::string&, std::size_t untaken, bool) { return untaken >= kBound; }));
    // The producer is left waiting on its terminal while the page owes acknowledgements.
    pid_t producer = -1;
    ASSERT_TRUE(eventually([&] {
        producer = find_process(data.string());
        return producer > 0 && blocked_writing_stdout(producer);
    }));
    // ... and stays so: a reader that kept reading would drain the file in a few milliseconds.
    std::size_t untaken = sink.untaken();
    for (int i = 0; i < 50; ++i) {
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(blocked_writing_stdout(producer));
        ASSERT_EQ(sink.untaken(), untaken);
    }
    EXPECT_LE(untaken, kBound + kEmission);
    EXPECT_LT(sink.got().size(), expected.size());

    // The page catches up: the rest follows, nothing lost or reordered across the pause.
    sink.release(true);
    ASSERT_TRUE(sink.wait(
        [&](const std::string& got, std::size_t, bool) { return got.size() >= expected.size(); }));
    std::string got = sink.got();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "output differs from the file";
    test::call(d, "close_pty", {{"ptyId", id}});
}

TEST_F(FlowControlTest, ClosingASessionWhosePageOwesAcknowledgementsEndsIt) {
    std::string id = create();
    ASSERT_TRUE(
        sink.wait([](const std::string&, std::size_t untaken, bool) { return untaken >= kBound; }));
    pid_t producer = find_process(data.string());
    auto closed = std::async(std::launch::async, [&] {
        return test::call(d, "close_pty", {{"ptyId", id}});
    });
    ASSERT_EQ(closed.wait_for(20s), std::future_status::ready) << "close_pty hangs";
    EXPECT_TRUE(closed.get().has_value());
    EXPECT_TRUE(sink.wait([](const std::string&, std::size_t, bool ended) { return ended; }));
    if (producer > 0) {
        EXPECT_TRUE(eventually([&] { return find_process(data.string()) != producer; }));
    }
    // Late acknowledgements for the gone session are harmless.
    sink.release(true);
    auto again = test::call(d, "write_pty", {{"ptyId", id}, {"data", test::bytes_arg("A")}});
    EXPECT_FALSE(again.has_value());
}

}  // namespace
}  // namespace zorvik
