/*
 * Tests the terminal commands (create_pty, write_pty, resize_pty, close_pty) through a Dispatcher
 * on a test harness, with real shells running on pseudo-terminals. Each test sets SHELL to /bin/sh
 * or to a small script before creating a session, because the program to run is chosen at
 * creation. Input goes in as byte arrays, and output is rebuilt by joining the byte payloads of
 * the "pty-output-<id>" events the harness sink records. Log lines are captured into a
 * mutex-guarded vector so tests can look for the exact messages the terminal and projects code
 * write. TearDown closes every session so no shell outlives its test, and waits poll against
 * deadlines instead of sleeping a fixed time.
 */
#include "commands/terminal.hpp"

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using test::process_gone;

// Checks process_gone before each deadline comparison, every 10 ms, so a pid that is already gone
// returns true at once even with a zero timeout; false means it was still alive when the deadline
// passed.
bool wait_gone(pid_t pid, std::chrono::milliseconds timeout = 5s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!process_gone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The encoding write_pty expects for its "data" argument; every test's input goes through here.
json bytes_json(std::string_view text) { return test::bytes_arg(text); }

class TerminalTest : public ::testing::Test {
  protected:
    test::Harness h;
    TaskPool pool;
    // Members are built in declaration order, so h and pool exist before d takes references to
    // h.ctx and pool.
    Dispatcher d{h.ctx, pool};
    std::vector<std::string> logs;
    // The capture callback and captured() both take this lock, so a copy never catches the vector
    // in the middle of a push_back.
    std::mutex logs_mu;

    void SetUp() override {
        register_terminal_commands(d);
        ::setenv("SHELL", "/bin/sh", 1);
        // The lambda holds `this`, which is why TearDown must clear the capture before the fixture
        // goes away.
        log::set_capture([this](const std::string& target, log::Level, const std::string& message) {
            std::lock_guard lock(logs_mu);
            logs.push_back(target + " " + message);
        });
    }

    void TearDown() override {
        // Sessions close while the capture is still installed, so log lines written during the
        // close still reach `logs`.
        close_all_pty_sessions();
        log::set_capture(nullptr);
    }

    std::vector<std::string> captured() {
        std::lock_guard lock(logs_mu);
        return logs;
    }

    std::string create(const std::string& project = "p1", std::uint16_t rows = 24,
                       std::uint16_t cols = 80, std::string path = {}) {
        // An empty path means the harness root, which lets most tests pass only a project id.
        if (path.empty()) path = h.paths.root().string();
        auto r = test::call(
            d, "create_pty",
            {{"projectId", project}, {"projectPath", path}, {"rows", rows}, {"cols", cols}});
        // The streamed r.error() is evaluated only when the expectation fails, so it is never
        // reached on a successful reply.
        EXPECT_TRUE(r.has_value()) << r.error().dump();
        // On failure the empty id is returned, so later calls with it fail as NotFound instead of
        // crashing the test.
        return r ? r->get<std::string>() : std::string();
    }

    test::PageReply send(const std::string& id, std::string_view text) {
        return test::call(d, "write_pty", {{"ptyId", id}, {"data", bytes_json(text)}});
    }

    // Sends a write and answers its reply to come.
    std::future<Reply> send_soon(const std::string& id, std::string_view text) {
        // The promise lives in a shared_ptr so the reply callback, which may run after send_soon
        // has returned, still owns it while the caller keeps the future.
        auto reply = std::make_shared<std::promise<Reply>>();
        auto answer = reply->get_future();
        // This checks only that invoke took the command; the write's own result arrives later
        // through the future.
        EXPECT_TRUE(d.invoke("write_pty", {{"ptyId", id}, {"data", bytes_json(text)}},
                             [reply](Reply r) { reply->set_value(std::move(r)); }));
        return answer;
    }

    // A session in `dir` whose program reads nothing, its terminal raw, until the file "go"
    // appears there; then it runs `then`.
    std::string create_late_reader(const fs::path& dir, const std::string& then) {
        fs::path late = dir / "late";
        // stty runs before READY is printed, so once create_late_reader returns the terminal is
        // already raw and quiet; the loop checks for "go" every 50 ms in the session's working
        // directory, which is `dir`.
        test::write_script(late,
                           "#!/bin/sh\nstty raw -echo\necho READY\n"
                           "while [ ! -e go ]; do sleep 0.05; done\n" +
                               then + "\n");
        ::setenv("SHELL", late.c_str(), 1);
        std::string id = create("p1", 24, 80, dir.string());
        EXPECT_TRUE(wait_output(id, "READY"));
        return id;
    }

    // The file's content once `done` holds for it, or as it is after 10 s.
    static std::string read_when(const fs::path& file,
                                 const std::function<bool(const std::string&)>& done) {
        // `got` starts empty and `done` is tested before the first read, so a predicate that holds
        // for "" returns at once without reading the file.
        std::string got;
        auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!done(got) && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(10ms);
            std::ifstream in(file, std::ios::binary);
            // The whole file is read again on every pass, since a writer may still be appending to
            // it.
            got.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return got;
    }

    static std::string joined(const std::vector<test::RecordedEvent>& events,
                              const std::string& name) {
        std::string out;
        for (const auto& e : events) {
            if (e.name != name) continue;
            // Each payload element is one byte as a number; 255 becomes '\xff', so the joined
            // string is the raw terminal output.
            for (const auto& b : e.payload) out.push_back(static_cast<char>(b.get<int>()));
        }
        return out;
    }

    std::string output(const std::string& id) {
        return joined(h.sink.events(), "pty-output-" + id);
    }

    bool wait_output(const std::string& id, const std::string& needle,
                     std::chrono::milliseconds timeout = 10s) {
        std::string name = "pty-output-" + id;
        return h.sink.wait_for(
            [&](const auto& events) {
                // Matching on the joined output lets a needle split across two emissions still
                // count as found.
                return joined(events, name).find(needle) != std::string::npos;
            },
            timeout);
    }

    // The number of the first "<tag>=<digits>" in `out`; the echoed command line shows the tag
    // followed by a "$" and is skipped.
    static std::optional<long> find_number(const std::string& out, const std::string& tag) {
        std::string key = tag + "=";
        // Example: for "echo SH=$$\r\nSH=1234\r\n" the first "SH=" is followed by '$', has no
        // digits and is skipped; the search resumes at at+1 and the second gives 1234.
        for (auto at = out.find(key); at != std::string::npos; at = out.find(key, at + 1)) {
            std::size_t start = at + key.size(), end = start;
            while (end < out.size() && std::isdigit(static_cast<unsigned char>(out[end]))) ++end;
            if (end > start) return std::stol(out.substr(start, end - start));
        }
        return std::nullopt;
    }

    // Waits for "<tag>=<number>" in the output and answers the number.
    pid_t query_number(const std::string& id, const std::string& tag) {
        // The result of this wait is ignored; the output is read again afterwards, and that read
        // decides success.
        h.sink.wait_for(
            [&](const auto& events) {
                return find_number(joined(events, "pty-output-" + id), tag).has_value();
            },
            10s);
        auto n = find_number(output(id), tag);
        if (!n) {
            ADD_FAILURE() << "no " << tag << " in output: " << output(id);
            // Callers check the -1 with ASSERT_GT(pid, 1) before using it as a pid.
            return -1;
        }
        return static_cast<pid_t>(*n);
    }

    pid_t shell_pid(const std::string& id) {
        // The echoed command line shows the literal "$$", and only the shell's own output carries
        // the digits.
        EXPECT_TRUE(send(id, "echo SH=$$\n"));
        return query_number(id, "SH");
    }
};

TEST_F(TerminalTest, OutputArrivesInOrderCompleteAndAsRawBytes) {
    std::string id = create();
    // The marker is written as $((40+2)), so "DONE42" shows up only once the shell has run the
    // line, never in its echo.
    ASSERT_TRUE(send(id, "seq 1 30000; printf '\\303\\n\\377\\n'; echo DONE$((40+2))\n"));
    ASSERT_TRUE(wait_output(id, "DONE42"));

    std::string expected;
    for (int i = 1; i <= 30000; ++i) expected += std::to_string(i) + "\r\n";
    // The terminal turns each \n into \r\n; \303 and \377 are lone bytes that are not valid UTF-8
    // and must come through unchanged.
    expected += "\xc3\r\n\xff\r\nDONE42";
    EXPECT_NE(output(id).find(expected), std::string::npos);

    auto events = h.sink.named("pty-output-" + id);
    // More than one event shows the output was split over several emissions and not delivered as
    // one block.
    EXPECT_GT(events.size(), 1u);
    for (const auto& e : events) {
        ASSERT_TRUE(e.payload.is_array());
        EXPECT_GE(e.payload.size(), 1u);
        EXPECT_LE(e.payload.size(), 64u * 1024);  // reads are batched up to 64 KiB
        for (const auto& b : e.payload)
            ASSERT_TRUE(b.is_number_unsigned() && b.get<unsigned>() <= 255);
    }
}

TEST_F(TerminalTest, InputIsEchoedAndRun) {
    std::string id = create();
    // The empty quotes keep "hello" out of the echoed command, so only the shell's output can
    // match.
    ASSERT_TRUE(send(id, "echo hel''lo\n"));
    ASSERT_TRUE(wait_output(id, "hello\r\n"));
    EXPECT_NE(output(id).find("echo hel''lo"), std::string::npos);
}

TEST_F(TerminalTest, ShellRunsInProjectDirWithToolchainEnvironment) {
    // The space in the directory name checks that the path reaches the shell as a single working
    // directory.
    fs::path project = h.paths.root() / "my project";
    fs::create_directories(project);
    std::string id = create("p1", 24, 80, project.string());
    ASSERT_TRUE(
        send(id,
             "printf 'D=%s|T=%s|C=%s|G=%s|GP=%s|H=%s|P=%s|Z=%s|\\n' \"$(pwd)\" \"$TERM\" "
             "\"$COLORTERM\" \"$GOROOT\" \"$GOPATH\" \"$HOME\" \"$PATH\" \"$__ZORVIK_PATH\"\n"));
    ASSERT_TRUE(wait_output(id, "|\r\n"));
    std::string out = output(id);
    fs::path tools = h.paths.data_dir() / "tools";
    std::string home = h.paths.home_dir()->string();
    const char* inherited = std::getenv("PATH");
    // The expected order is ~/.local/bin, then the node, npm-global, go and gopath bin directories
    // under the data dir's tools, then the inherited PATH or a fixed fallback when none is set.
    std::string path = home + "/.local/bin:" + (tools / "node/bin").string() + ":" +
                       (tools / "npm-global/bin").string() + ":" + (tools / "go/bin").string() +
                       ":" + (tools / "gopath/bin").string() + ":" +
                       (inherited ? inherited : "/usr/local/bin:/usr/bin:/bin");
    for (std::string want : {"D=" + project.string() + "|", std::string("T=xterm-256color|"),
                             std::string("C=truecolor|"), "G=" + (tools / "go").string() + "|",
                             "GP=" + (tools / "gopath").string() + "|", "H=" + home + "|",
                             "P=" + path + "|", "Z=" + path + "|"}) {
        EXPECT_NE(out.find(want), std::string::npos) << want << "\n" << out;
    }
}

TEST_F(TerminalTest, ShellComesFromShellVariableElseTheAccount) {
    fs::path custom = h.paths.root() / "myshell";
    // The script prints its marker and then execs /bin/sh, so the session keeps a usable shell
    // afterwards.
    test::write_script(custom, "#!/bin/sh\necho CUSTOM_SHELL_RAN\nexec /bin/sh\n");
    ::setenv("SHELL", custom.c_str(), 1);
    std::string a = create();
    EXPECT_TRUE(wait_output(a, "CUSTOM_SHELL_RAN"));

    ::unsetenv("SHELL");
    passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    // With SHELL unset the account's login shell is used, or /bin/sh when the passwd entry has an
    // empty one.
    std::string login = pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    std::string b = create();
    // $0 shows the path the shell was started with, and the = signs mark where the path starts and
    // ends.
    ASSERT_TRUE(send(b, "echo \"S=$0=\"\n"));
    EXPECT_TRUE(wait_output(b, "S=" + login + "=")) << output(b);
}

TEST_F(TerminalTest, ResizeReachesTheShell) {
    std::string id = create("p1", 24, 80);
    // stty size prints "rows cols"; the S= and = wrappers never appear literally in the echoed
    // command, which shows $(stty size).
    ASSERT_TRUE(send(id, "echo S=$(stty size)=\n"));
    ASSERT_TRUE(wait_output(id, "S=24 80="));
    auto r = test::call(d, "resize_pty", {{"ptyId", id}, {"rows", 40}, {"cols", 132}});
    ASSERT_TRUE(r) << r.error().dump();
    ASSERT_TRUE(send(id, "echo S=$(stty size)=\n"));
    EXPECT_TRUE(wait_output(id, "S=40 132=")) << output(id);
}

TEST_F(TerminalTest, CloseKillsTheWholeTreeAndEndsOutput) {
    std::string id = create();
    pid_t sh = shell_pid(id);
    ASSERT_TRUE(
        send(id, "sleep 300 & echo BG=$!; sh -c 'sleep 300 & echo GC=$!; wait' & sleep 0.1\n"));
    pid_t bg = query_number(id, "BG");
    pid_t gc = query_number(id, "GC");
    ASSERT_GT(sh, 1);
    ASSERT_GT(bg, 1);
    ASSERT_GT(gc, 1);

    ASSERT_TRUE(test::call(d, "close_pty", {{"ptyId", id}}));
    for (pid_t pid : {sh, bg, gc}) EXPECT_TRUE(wait_gone(pid)) << pid;
    auto logs = captured();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "zorvik_lib::commands::terminal Closed PTY session " + id),
              logs.end());

    // The reader has ended with the close: nothing more arrives, and the id is gone.
    auto count = h.sink.named("pty-output-" + id).size();
    // The 100 ms pause gives a reader that had not stopped time to emit more, which would change
    // the count.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(h.sink.named("pty-output-" + id).size(), count);
    auto w = send(id, "x");
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(),
              (json{{"type", "NotFound"}, {"message", "PTY session " + id + " not found"}}));
}

TEST_F(TerminalTest, UnknownIdsAreNotFoundExceptForClose) {
    struct Case {
        const char* command;
        json args;
        Reply expected;
    };
    // close_pty is the only command that answers an unknown id with null rather than NotFound.
    json not_found = {{"type", "NotFound"}, {"message", "PTY session pty-none not found"}};
    std::vector<Case> cases = {
        {"write_pty",
         {{"ptyId", "pty-none"}, {"data", bytes_json("A")}},
         std::unexpected(not_found)},
        {"resize_pty",
         {{"ptyId", "pty-none"}, {"rows", 10}, {"cols", 10}},
         std::unexpected(not_found)},
        {"close_pty", {{"ptyId", "pty-none"}}, json(nullptr)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::call(d, c.command, c.args), c.expected) << c.command;

    std::string id = create();
    // Closing the same id twice answers null both times, but only the first close logs, as the
    // count of "Closed PTY" lines checks.
    EXPECT_EQ(test::call(d, "close_pty", {{"ptyId", id}}), Reply(json(nullptr)));
    EXPECT_EQ(test::call(d, "close_pty", {{"ptyId", id}}), Reply(json(nullptr)));
    auto logs = captured();
    EXPECT_EQ(
        std::count_if(logs.begin(), logs.end(),
                      [](const auto& l) { return l.find("Closed PTY") != std::string::npos; }),
        1);
}

TEST_F(TerminalTest, SessionIdsAndProjectIdChecks) {
    std::string uuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
    std::string a = create(uuid);
    std::string prefix = "pty-" + uuid + "-";
    ASSERT_TRUE(a.starts_with(prefix)) << a;
    std::string fresh = a.substr(prefix.size());
    // Character 14 of a canonical 8-4-4-4-12 UUID is its version digit, so this requires a version
    // 4 UUID in lowercase hex.
    EXPECT_TRUE(is_uuid(fresh) && fresh[14] == '4' &&
                fresh.find_first_of("ABCDEF") == std::string::npos)
        << a;
    std::string empty = create("");
    // An empty project id still gets a session; "pty-" and the empty id and "-" make the five
    // characters skipped here.
    EXPECT_TRUE(empty.starts_with("pty--") && is_uuid(empty.substr(5))) << empty;
    // Two sessions for one project still get different ids, because the UUID part is new each
    // time.
    EXPECT_NE(create(uuid), a);
    auto logs = captured();
    EXPECT_NE(std::find(logs.begin(), logs.end(),
                        "zorvik_lib::commands::terminal Created PTY session " + a +
                            " for project " + uuid),
              logs.end());

    // Characters an event name cannot carry are refused before anything starts.
    for (std::string bad : {"a b", "a.b", "a/b", "x\n"}) {
        auto r = test::call(d, "create_pty",
                            {{"projectId", bad}, {"projectPath", "/"}, {"rows", 24}, {"cols", 80}});
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error()["type"], "ValidationError") << bad;
    }
}

TEST_F(TerminalTest, StartFailuresAreProcessErrors) {
    struct Case {
        std::string shell;
        std::string path;
    };
    // One case has a working directory that does not exist and the other a shell that does not
    // exist; both must fail as ProcessError.
    std::vector<Case> cases = {
        {"/bin/sh", (h.paths.root() / "missing-dir").string()},
        {(h.paths.root() / "no-such-shell").string(), h.paths.root().string()},
    };
    for (const auto& c : cases) {
        ::setenv("SHELL", c.shell.c_str(), 1);
        auto r =
            test::call(d, "create_pty",
                       {{"projectId", "p"}, {"projectPath", c.path}, {"rows", 24}, {"cols", 80}});
        ASSERT_FALSE(r) << c.shell << " " << c.path;
        EXPECT_EQ(r.error()["type"], "ProcessError");
        EXPECT_TRUE(r.error()["message"].get<std::string>().starts_with("Failed to spawn shell: "))
            << r.error().dump();
    }
    // A failed start must leave no output events behind.
    EXPECT_TRUE(h.sink.events().empty());
}

TEST_F(TerminalTest, ExitedShellKeepsItsSessionUntilClosed) {
    std::string id = create();
    pid_t sh = shell_pid(id);
    ASSERT_TRUE(send(id, "exit\n"));
    // The shell has exited, but the session stays in the table until close_pty removes it.
    ASSERT_TRUE(wait_gone(sh));
    // Writes to a session whose shell has exited still answer null, even an empty write.
    EXPECT_EQ(send(id, ""), Reply(json(nullptr)));
    EXPECT_EQ(send(id, "ignored"), Reply(json(nullptr)));
    EXPECT_TRUE(test::call(d, "resize_pty", {{"ptyId", id}, {"rows", 30}, {"cols", 90}}));
    EXPECT_EQ(test::call(d, "close_pty", {{"ptyId", id}}), Reply(json(nullptr)));
    EXPECT_FALSE(send(id, "x"));
}

TEST_F(TerminalTest, BlockedWriteHoldsNeitherTheTableNorTheSession) {
    // A program that never reads its terminal: the write fills the input queue and blocks.
    fs::path deaf = h.paths.root() / "deaf";
    // `exec sleep` never reads, so a 1 MiB write fills the terminal's input queue and stays
    // blocked.
    test::write_script(deaf, "#!/bin/sh\nstty raw -echo\necho READY\nexec sleep 300\n");
    ::setenv("SHELL", deaf.c_str(), 1);
    std::string id = create();
    ASSERT_TRUE(wait_output(id, "READY"));

    auto reply = std::make_shared<std::promise<Reply>>();
    auto written = reply->get_future();
    ASSERT_TRUE(d.invoke("write_pty",
                         {{"ptyId", id}, {"data", bytes_json(std::string(1 << 20, 'x'))}},
                         [reply](Reply r) { reply->set_value(std::move(r)); }));
    // The write is still pending after 300 ms, so the calls below run while it blocks.
    ASSERT_EQ(written.wait_for(300ms), std::future_status::timeout);

    ::setenv("SHELL", "/bin/sh", 1);
    std::string other = create();
    // Creating a session, resizing and closing all finish within 5 s while the write blocks, so
    // none of them waits on a lock the write holds.
    EXPECT_TRUE(test::call(d, "resize_pty", {{"ptyId", id}, {"rows", 30}, {"cols", 90}}, 5s));
    EXPECT_EQ(test::call(d, "close_pty", {{"ptyId", id}}, 5s), Reply(json(nullptr)));
    ASSERT_EQ(written.wait_for(5s), std::future_status::ready);
    auto r = written.get();
    ASSERT_FALSE(r);
    // Closing the session releases the blocked write, which then fails as ProcessError.
    EXPECT_EQ(r.error()["type"], "ProcessError");
    EXPECT_TRUE(send(other, "echo still\n"));
}

TEST_F(TerminalTest, WritesBehindAFullTerminalKeepTheirOrder) {
    // A short write answers at once when nobody writes before it; behind a write waiting for
    // room it must wait its turn, or its bytes would land inside the earlier write's.
    fs::path dir = h.paths.root();
    // 262147 is 2^18 + 3 bytes: the 'a' run plus "bcd", so head exits after the last expected
    // byte.
    std::string id = create_late_reader(dir, "exec head -c 262147 > out");

    std::vector<std::future<Reply>> replies;
    replies.push_back(send_soon(id, std::string(1 << 18, 'a')));
    for (const char* key : {"b", "c", "d"}) replies.push_back(send_soon(id, key));
    // "go" is created only once all four writes are queued, so the short writes really do wait
    // behind the long one.
    std::ofstream(dir / "go").put('\n');
    for (auto& r : replies) {
        ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(r.get(), Reply(json(nullptr)));
    }
    std::string got =
        read_when(dir / "out", [](const std::string& got) { return got.size() >= (1u << 18) + 3; });
    // Any of "b", "c" or "d" landing inside the 'a' run would make this comparison fail.
    EXPECT_EQ(got, std::string(1 << 18, 'a') + "bcd");
}

TEST_F(TerminalTest, ASignalKeyOvertakesTheRestOfAPasteThatIsNotRead) {
    // The program reads nothing while a paste fills its terminal and blocks: Ctrl+C, Ctrl+\ or
    // Ctrl+Z behind the paste reaches the tty at once, and none of the paste's rest follows it.
    fs::path dir = h.paths.root();
    fs::path deaf = dir / "deaf";
    // The sleeper runs before READY and the trap ends it, so the key may come before the wait.
    test::write_script(
        deaf,
        "#!/bin/sh\nstty -echo\n"
        "for sig in INT QUIT TSTP; do\n"
        "  trap \"echo SIG=$sig.; kill \\$pid\" $sig\n"
        "done\n"
        "sleep 300 & pid=$!\necho READY\nwait $pid\nread line\necho \"LINE=$line.\"\n");
    ::setenv("SHELL", deaf.c_str(), 1);
    std::string paste;
    for (std::size_t i = 0; paste.size() < (std::size_t{1} << 20); ++i)
        paste += fmt::format("line {}\n", i);
    for (auto [key, signal] : {std::pair{"\x03", "INT"}, {"\x1c", "QUIT"}, {"\x1a", "TSTP"}}) {
        SCOPED_TRACE(signal);
        std::string id = create("p1", 24, 80, dir.string());
        ASSERT_TRUE(wait_output(id, "READY"));
        std::vector<std::future<Reply>> replies;
        for (std::string_view data : {std::string_view(paste), std::string_view(key)})
            replies.push_back(send_soon(id, data));
        EXPECT_TRUE(wait_output(id, fmt::format("SIG={}.", signal)));
        for (auto& r : replies) {
            ASSERT_EQ(r.wait_for(10s), std::future_status::ready);
            // The paste's reply is null too, although its rest never reached the terminal.
            EXPECT_EQ(r.get(), Reply(json(nullptr)));
        }
        ASSERT_TRUE(send(id, "after\n"));
        ASSERT_TRUE(wait_output(id, "LINE="));
        // The line read must be "after", so no leftover line of the paste was still queued ahead
        // of it.
        EXPECT_NE(output(id).find("LINE=after."), std::string::npos) << output(id);
        EXPECT_TRUE(test::call(d, "close_pty", {{"ptyId", id}}));
    }
}

TEST_F(TerminalTest, ASignalKeyToARawTerminalStopsThePasteAndKeepsWhatTheTerminalHolds) {
    // With signals off a key is input like any other: it stops the paste's rest but follows
    // what the terminal already holds, which nothing discards, and a second key stops no first.
    fs::path dir = h.paths.root();
    std::string id = create_late_reader(dir, "exec cat > out");
    // The late reader has not started reading, so the paste fills the raw terminal and blocks.
    auto pasted = send_soon(id, std::string(1 << 20, 'a'));
    std::vector<std::future<Reply>> keys;
    for (const char* key : {"\x03", "\x1c"}) keys.push_back(send_soon(id, key));
    // This wait happens before "go" exists, so the paste can finish only because the queued keys
    // ended it.
    ASSERT_EQ(pasted.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(pasted.get(), Reply(json(nullptr)));
    std::ofstream(dir / "go").put('\n');
    std::string got =
        read_when(dir / "out", [](const std::string& got) { return got.ends_with("\x03\x1c"); });
    for (auto& key : keys) EXPECT_EQ(key.wait_for(10s), std::future_status::ready);
    ASSERT_TRUE(got.ends_with("\x03\x1c")) << got.size();
    got.resize(got.size() - 2);
    EXPECT_FALSE(got.empty());
    EXPECT_LT(got.size(), std::size_t{1} << 20);
    // What arrives before the two keys is a non-empty run of 'a' shorter than the paste: the part
    // the terminal already held, kept in order and followed by the keys.
    EXPECT_EQ(got, std::string(got.size(), 'a'));
}

TEST_F(TerminalTest, APasteOfMegabytesInPiecesArrivesWholeWhileOutputFlows) {
    // The interface sends a large paste as several writes back to back; the program prints
    // all along, so the terminal's output has to keep moving while its input is full.
    fs::path dir = h.paths.root();
    fs::path reader = dir / "reader";
    constexpr std::size_t kTotal = std::size_t{9} << 20;
    // The background loop prints "tick" every 10 ms while head reads exactly kTotal bytes; then
    // the loop is killed and GOT marks the end.
    test::write_script(reader, fmt::format("#!/bin/sh\nstty raw -echo\n"
                                           "(while :; do echo tick; sleep 0.01; done) &\n"
                                           "echo READY\nhead -c {} > out\nkill $!\necho GOT\n",
                                           kTotal));
    ::setenv("SHELL", reader.c_str(), 1);
    std::string id = create("p1", 24, 80, dir.string());
    ASSERT_TRUE(wait_output(id, "READY"));

    std::string paste;
    paste.reserve(kTotal);
    for (std::size_t i = 0; paste.size() < kTotal; ++i) paste += fmt::format("line {}\n", i);
    // Lines are appended past kTotal and then cut, so the paste is exactly 9 MiB, nine 1 MiB
    // pieces.
    paste.resize(kTotal);
    constexpr std::size_t kPiece = std::size_t{1} << 20;
    std::vector<std::future<Reply>> replies;
    for (std::size_t at = 0; at < paste.size(); at += kPiece) {
        auto reply = std::make_shared<std::promise<Reply>>();
        replies.push_back(reply->get_future());
        // All nine writes are queued back to back before any reply is awaited, as the interface
        // would send a paste in pieces.
        ASSERT_TRUE(d.invoke("write_pty",
                             {{"ptyId", id}, {"data", bytes_json(paste.substr(at, kPiece))}},
                             [reply](Reply r) { reply->set_value(std::move(r)); }));
    }
    for (auto& r : replies) {
        ASSERT_EQ(r.wait_for(60s), std::future_status::ready);
        EXPECT_EQ(r.get(), Reply(json(nullptr)));
    }
    ASSERT_TRUE(wait_output(id, "GOT", 60s));
    std::ifstream in(dir / "out", std::ios::binary);
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got.size(), paste.size());
    // Pieces that overlapped or changed order would break this byte-for-byte comparison.
    EXPECT_TRUE(got == paste) << "the paste arrived out of order or changed";
}

TEST_F(TerminalTest, ShellHoldsNoOtherSessionsTerminal) {
    std::string a = create();
    // tr keeps only the digits of the tty path, which gives the pts number.
    ASSERT_TRUE(send(a, "echo TTY=$(tty | tr -cd 0-9)\n"));
    std::string tty_a = "/dev/pts/" + std::to_string(query_number(a, "TTY"));

    std::string b = create();
    ASSERT_TRUE(
        send(b, "for f in /proc/$$/fd/*; do echo \"FD=$(readlink $f)\"; done; echo E''ND\n"));
    ASSERT_TRUE(wait_output(b, "END\r\n"));
    std::string fds = output(b);
    // The trailing "\r" stops /dev/pts/1 from matching /dev/pts/10 and the like.
    EXPECT_EQ(fds.find("FD=" + tty_a + "\r"), std::string::npos) << fds;
    EXPECT_EQ(fds.find("ptmx"), std::string::npos) << fds;
    EXPECT_NE(fds.find("FD=/dev/pts/"), std::string::npos) << fds;
}

TEST_F(TerminalTest, ProjectDeletionStopsOnlyThatProjectsSessions) {
    // "abc-def" begins with "abc-", so its id "pty-abc-def-..." shares the "pty-abc-" prefix of
    // the other two, and matching ids on that prefix alone would close it as well.
    std::string a1 = create("abc"), a2 = create("abc"), other = create("abc-def");
    pid_t sh1 = shell_pid(a1), sh2 = shell_pid(a2);

    close_project_pty_sessions("abc");
    EXPECT_TRUE(wait_gone(sh1));
    EXPECT_TRUE(wait_gone(sh2));
    EXPECT_FALSE(send(a1, "x"));
    EXPECT_FALSE(send(a2, "x"));
    ASSERT_TRUE(send(other, "echo al''ive\n"));
    EXPECT_TRUE(wait_output(other, "alive"));
    auto logs = captured();
    for (const auto& id : {a1, a2}) {
        EXPECT_NE(std::find(logs.begin(), logs.end(),
                            "zorvik_lib::commands::projects Killed PTY session " + id +
                                " for project delete"),
                  logs.end());
    }
}

TEST_F(TerminalTest, ExitCleanupStopsEverySession) {
    std::string a = create("p1"), b = create("p2");
    pid_t sha = shell_pid(a), shb = shell_pid(b);
    close_all_pty_sessions();
    EXPECT_TRUE(wait_gone(sha));
    EXPECT_TRUE(wait_gone(shb));
    EXPECT_FALSE(send(a, "x"));
    EXPECT_FALSE(send(b, "x"));
    auto logs = captured();
    for (const auto& id : {a, b}) {
        // The exit cleanup writes "Killing" lines under the projects target, not the "Closed" line
        // that close_pty writes.
        EXPECT_NE(std::find(logs.begin(), logs.end(),
                            "zorvik_lib::commands::projects Killing PTY session " + id),
                  logs.end());
    }
}

}  // namespace
}  // namespace zorvik
