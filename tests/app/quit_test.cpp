/*
 * Tests the quit path. A close request on the main window is refused with a "confirm-quit" event
 * until the process-wide QUIT_CONFIRMED flag is set. quit_app logs, kills the recorded
 * development-server processes and ends the process with status 0. Because quit_app exits, both
 * quit tests run it in a child: one as a death test, the other through fork, with log lines sent
 * back over a pipe. The flag is global, so the first test restores it before returning.
 */
#include "app/quit.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "commands/app.hpp"
#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

TEST(QuitProtocol, CloseRequestsAskForConfirmationUntilConfirmed) {
    // The flag must start false; if it were left set, every later close request would simply pass.
    ASSERT_FALSE(QUIT_CONFIRMED.load());
    test::RecordingSink sink;
    // Each attempt keeps the window and asks once.
    EXPECT_FALSE(on_main_window_close_request(sink));
    EXPECT_FALSE(on_main_window_close_request(sink));
    auto asked = sink.events();
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& e : asked) {
        EXPECT_EQ(e.name, "confirm-quit");
        EXPECT_TRUE(e.payload.is_null());
    }

    // Once confirmed, the request is granted and nothing more is emitted, so the count stays at
    // two.
    QUIT_CONFIRMED.store(true);
    EXPECT_TRUE(on_main_window_close_request(sink));
    EXPECT_EQ(sink.events().size(), 2u);
    QUIT_CONFIRMED.store(false);  // this process goes on with other tests
}

TEST(QuitProtocolDeathTest, QuitAppLogsCleansUpAndExitsZero) {
    // With the threadsafe style, the death test runs in a freshly started copy of the test binary
    // instead of a plain fork of this one.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::Harness h;
    TaskPool pool;
    Dispatcher d(h.ctx, pool);
    register_app_commands(d);
    EXPECT_EXIT(
        {
            log::set_capture([](const std::string& target, log::Level, const std::string& message) {
                std::fprintf(stderr, "%s|%s\n", target.c_str(), message.c_str());
            });
            // This child ends in _exit, past every destructor: its temporary tree goes now
            // (it holds no project, so the clean-up finds the same nothing).
            std::error_code ec;
            fs::remove_all(h.paths.root(), ec);
            bool answered = false;
            d.invoke("quit_app", json::object(), [&](Reply) { answered = true; });
            std::fprintf(stderr, "answered=%d\n", answered);  // never reached
            std::abort();
        },
        ::testing::ExitedWithCode(0),
        "zorvik_lib::commands::app\\|Quit confirmed — performing graceful shutdown");
}

// A loopback port nobody listens on, so the port clean-up finds no holder to kill.
std::uint16_t unused_port() {
    // Binding to port 0 makes the kernel choose a free loopback port, which getsockname reads
    // back; 0 means a call failed, and the caller asserts against that.
    Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        return 0;
    return ntohs(addr.sin_port);
}

TEST(QuitProtocol, QuitAppStopsTheDevelopmentServerBeforeExitingZero) {
    test::Harness h;
    const fs::path project = h.paths.data_dir() / "projects" / "probe";
    fs::create_directories(project);
    SpawnOptions o;
    o.argv = {"sleep", "60"};
    o.cwd = project;
    o.new_process_group = true;
    o.out = o.err = Stdio::Null;
    auto server = spawn(o);
    ASSERT_TRUE(server.has_value()) << server.error();
    const std::uint16_t port = unused_port();
    ASSERT_NE(port, 0);
    // The project record names the spawned sleep as its server pid, which is what the clean-up is
    // expected to kill.
    json file = {{"projects", json::array({{{"id", "6f1c3a52-8d7e-4b0a-9c1d-2e3f4a5b6c7d"},
                                            {"name", "Probe"},
                                            {"slug", "probe"},
                                            {"path", project.string()},
                                            {"port", port},
                                            {"template", "claude"},
                                            {"go_server_pid", server->pid()},
                                            {"created_at", "2026-01-01T00:00:00Z"}}})},
                 {"next_port", port + 1}};
    ASSERT_TRUE(write_file_atomic(h.paths.data_dir() / "projects.json",
                                  h.paths.data_dir() / "projects.tmp", file.dump(2)));

    // The quit runs in a child of this test, which reports its log lines through a pipe.
    int fds[2];
    // O_CLOEXEC keeps both ends out of any program that either process execs, so the reader sees
    // end of file once the forked child is gone.
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    Fd read_end(fds[0]), write_end(fds[1]);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The child needs only the write end, which carries its log lines.
        read_end.reset();
        const int out = write_end.get();
        log::set_capture([out](const std::string& target, log::Level, const std::string& message) {
            std::string line = target + "|" + message + "\n";
            [[maybe_unused]] auto n = ::write(out, line.data(), line.size());
        });
        // quit_app is expected to end the child, so nothing after this call should run in it.
        quit_app(h.ctx);
    }
    // The parent drops its own write end; without this, read would never return 0.
    write_end.reset();

    std::string lines;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        pollfd p{read_end.get(), POLLIN, 0};
        // Milliseconds left before the 30 s deadline. The loop stops on timeout, a poll error, end
        // of file or a failed read.
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        deadline - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 || ::poll(&p, 1, left) <= 0) break;
        char buf[4096];
        ssize_t n = ::read(read_end.get(), buf, sizeof buf);
        if (n <= 0) break;
        lines.append(buf, static_cast<std::size_t>(n));
    }
    // The pipe closes a moment before the child can be reaped.
    int status = 0;
    pid_t reaped = 0;
    // Up to 400 tries 25 ms apart, about 10 s in all; after that the child is killed and the test
    // fails, showing whatever it logged.
    for (int i = 0; i < 400 && (reaped = ::waitpid(pid, &status, WNOHANG)) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    if (reaped == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "quit_app did not end the process; it logged:\n" << lines;
    }
    ASSERT_TRUE(WIFEXITED(status)) << lines;
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // The server was killed by the quit, not by this test.
    std::optional<ExitStatus> ended = server->wait_for(std::chrono::seconds(5));
    ASSERT_TRUE(ended.has_value()) << "the development server still runs";
    // A SIGKILL ending shows the clean-up killed the sleep, which would otherwise run for 60 s.
    EXPECT_EQ(ended->signal, SIGKILL);

    // The confirmation is logged first, then the clean-up that stopped the server.
    const std::vector<std::string> expected = {
        "zorvik_lib::commands::app|Quit confirmed — performing graceful shutdown",
        "|Cleaning up child processes before exit",
        fmt::format("|Killing Go server pid {} for 'Probe'", server->pid()),
    };
    // Each expected line is searched for from just past the previous match, so the lines must
    // appear in this order, with other lines allowed in between.
    std::size_t at = 0;
    for (const auto& e : expected) {
        auto found = lines.find(e, at);
        ASSERT_NE(found, std::string::npos) << e << " after offset " << at << " in:\n" << lines;
        at = found + e.size();
    }
    auto stored = read_file(h.paths.data_dir() / "projects.json");
    ASSERT_TRUE(stored.has_value());
    // The clean-up also clears the stored server pid in projects.json.
    EXPECT_TRUE(json::parse(*stored)["projects"][0]["go_server_pid"].is_null());
}

}  // namespace
}  // namespace zorvik
