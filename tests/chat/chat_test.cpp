#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"
#include "utils/text.hpp"

namespace zorvik {
namespace {

using namespace std::chrono_literals;
using test::process_gone;

// A turn's thread is detached and nobody waits for it, so it may still run while the test
// program exits: the sink is never destroyed. The directories are removed at exit.
struct Shared {
    test::RecordingSink& sink = *std::make_unique<test::RecordingSink>().release();
    test::TempPaths paths;
    test::FakeSettings settings;
    test::FakeClock clock;
    Context ctx{sink, paths, settings, clock};
};

Shared& shared() {
    static Shared s;
    return s;
}

std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The threads of the test program, by id.
std::set<std::string> thread_ids() {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc/self/task", ec))
        out.insert(e.path().filename().string());
    return out;
}

std::vector<std::string> split_nul(const std::string& s) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\0') {
            out.push_back(s.substr(start, i - start));
            start = i + 1;
        }
    }
    return out;
}

class ChatTest : public ::testing::Test {
  protected:
    Shared& h = shared();
    TaskPool pool;
    Dispatcher d{h.ctx, pool};
    fs::path dir = h.paths.root() / "agent";
    fs::path agent = *h.paths.home_dir() / ".local/bin/claude";

    // Records its arguments, working directory and environment, then acts on its last
    // argument (the message).
    void SetUp() override {
        register_chat_commands(d);
        fs::create_directories(dir);
        test::write_script(
            agent,
            "#!/bin/sh\n"
            "dir='" +
                dir.string() +
                "'\n"
                "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$dir/args\"\n"
                "printf '%s\\n' \"$(pwd)\" \"$TERM\" \"$PATH\" \"$(readlink /proc/$$/fd/0)\" > "
                "\"$dir/env\"\n"
                "for last; do :; done\n"
                "case \"$last\" in\n"
                "  play) cat \"$dir/stdout\"; cat \"$dir/stderr\" >&2; exit 3 ;;\n"
                "  hang) sleep 300 & echo \"$!\" > \"$dir/child\"; echo started; wait; exit 0 ;;\n"
                "  quick-close) exec >&- 2>&-; sleep 0.5; exit 0 ;;\n"
                "  leave) : > \"$dir/late\"; tail -f \"$dir/late\" >&2 & sleep 300 &\n"
                "    echo \"$!\" > \"$dir/child\"; echo left; exit 0 ;;\n"
                "  *) echo '{\"type\":\"result\"}'; exit 0 ;;\n"
                "esac\n");
    }

    // Every turn of the test ends before the next test (or the program's exit): a turn's
    // output thread uses the process table until its last event.
    void TearDown() override {
        for (const auto& [session, turns] : started) {
            if (done_events(session).size() < turns)
                test::call(d, "abort_chat", {{"sessionId", session}});
        }
        // A sleeper an agent left running goes with the test (one a broken abort missed, the
        // pipes' holder of "leave"); only a pid that still runs one is signalled.
        if (auto child = parse_u32(trim(read_all(dir / "child"))); child && *child > 1) {
            // A read of a process that ends meanwhile fails (a stream would throw).
            auto cmdline = read_file("/proc/" + std::to_string(*child) + "/cmdline");
            using namespace std::string_literals;
            if (cmdline && *cmdline == "sleep\0"s + "300\0"s)
                ::kill(static_cast<pid_t>(*child), SIGKILL);
        }
        for (const auto& [session, turns] : started)
            EXPECT_TRUE(wait_done(session, turns)) << session;
        fs::remove(dir / "child");
    }

    test::PageReply send(const std::string& session, const std::string& message, bool first = true,
                         std::string cwd = {}) {
        if (cwd.empty()) cwd = h.paths.root().string();
        test::PageReply r = test::call(d, "send_chat_message",
                                       {{"sessionId", session},
                                        {"message", message},
                                        {"workingDir", cwd},
                                        {"isFirstTurn", first}});
        if (r) ++started[session];
        return r;
    }

    std::map<std::string, std::size_t> started;  // session -> turns started

    std::vector<json> done_events(const std::string& session) {
        std::vector<json> out;
        for (const auto& e : h.sink.named("chat-done-" + session)) out.push_back(e.payload);
        return out;
    }

    // Waits until `event` has been emitted at least `count` times.
    bool wait_count(const std::string& event, std::size_t count,
                    std::chrono::milliseconds timeout = 10s) {
        return h.sink.wait_for(
            [&](const auto& events) {
                return static_cast<std::size_t>(
                           std::count_if(events.begin(), events.end(),
                                         [&](const auto& e) { return e.name == event; })) >= count;
            },
            timeout);
    }

    bool wait_done(const std::string& session, std::size_t count = 1) {
        return wait_count("chat-done-" + session, count);
    }

    std::vector<std::string> lines(const std::string& event) {
        std::vector<std::string> out;
        for (const auto& e : h.sink.named(event))
            out.push_back(e.payload["line"].get<std::string>());
        return out;
    }

    // How many output and error lines of the session came after its first turn's end.
    std::ptrdiff_t lines_after_end(const std::string& session) {
        auto events = h.sink.events();
        auto done = std::find_if(events.begin(), events.end(),
                                 [&](const auto& e) { return e.name == "chat-done-" + session; });
        return std::count_if(done, events.end(), [&](const auto& e) {
            return e.name == "chat-event-" + session || e.name == "chat-error-" + session;
        });
    }
};

TEST_F(ChatTest, AgentGetsItsArgumentsDirectoryAndEnvironment) {
    struct Case {
        bool first;
        std::string message;
        const char* flag;
    };
    std::vector<Case> cases = {
        {true, "hello", "--session-id"},
        {false, "-p --dangerously-skip-everything", "--resume"},
        {true, "two\nlines \"quoted\" 'single' $HOME `x`", "--session-id"},
    };
    fs::path cwd = h.paths.root() / "work dir";
    fs::create_directories(cwd);
    for (const auto& c : cases) {
        std::string session = new_uuid_v4();
        ASSERT_EQ(send(session, c.message, c.first, cwd.string()), Reply(json(nullptr)))
            << c.message;
        ASSERT_TRUE(wait_done(session)) << c.message;
        std::vector<std::string> want = {"-p",   "--output-format", "stream-json", "--verbose",
                                         c.flag, session,           "--",          c.message};
        EXPECT_EQ(split_nul(read_all(dir / "args")), want);
        EXPECT_EQ(done_events(session),
                  (std::vector<json>{{{"session_id", session}, {"exit_code", 0}}}));
    }
    fs::path tools = h.paths.data_dir() / "tools";
    const char* inherited = std::getenv("PATH");
    std::string want_path = h.paths.home_dir()->string() +
                            "/.local/bin:" + (tools / "node/bin").string() + ":" +
                            (tools / "npm-global/bin").string() + ":" +
                            (tools / "go/bin").string() + ":" + (tools / "gopath/bin").string() +
                            ":" + (inherited ? inherited : "/usr/local/bin:/usr/bin:/bin");
    EXPECT_EQ(read_all(dir / "env"),
              cwd.string() + "\nxterm-256color\n" + want_path + "\n/dev/null\n");
}

TEST_F(ChatTest, LinesStreamInOrderAndTheTurnEndsOnce) {
    std::ofstream(dir / "stdout", std::ios::binary)
        << "{\"type\":\"a\"}\n   \n  lead and trail  \nbad\xff\xfe "
           "byte\n{\"type\":\"crlf\"}\r\n\n\ttail-no-newline";
    std::ofstream(dir / "stderr", std::ios::binary) << "warn one\n \t \nwarn two\n";
    std::string session = new_uuid_v4();
    ASSERT_EQ(send(session, "play"), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(session));

    std::vector<std::string> want = {"{\"type\":\"a\"}", "  lead and trail  ",
                                     utf8_lossy("bad\xff\xfe byte"), "{\"type\":\"crlf\"}",
                                     "\ttail-no-newline"};
    EXPECT_EQ(lines("chat-event-" + session), want);
    EXPECT_EQ(lines("chat-error-" + session), (std::vector<std::string>{"warn one", "warn two"}));
    EXPECT_EQ(done_events(session),
              (std::vector<json>{{{"session_id", session}, {"exit_code", 3}}}));
    for (const auto& e : h.sink.named("chat-event-" + session))
        EXPECT_EQ(e.payload["session_id"], session);

    // Every output and error line was emitted before the end of the turn: the failure line is
    // made of the error output.
    EXPECT_EQ(lines_after_end(session), 0);
}

// Processes the agent left behind hold its output and error pipes, and one writes to the error
// pipe after the turn: the turn ends all the same, nothing of it comes after its end, no thread
// of it stays, and the session takes its next turn without the leftover's lines. The writer,
// `tail -f`, ends once its output's reader is gone; the sleeper stays as long as the test needs.
TEST_F(ChatTest, AProcessTheAgentLeftHoldingItsOutputDoesNotHoldTheTurn) {
    std::string session = new_uuid_v4();
    // The commands' worker is idle before the turn, so every thread the turn starts is its own.
    ASSERT_EQ(test::call(d, "abort_chat", {{"sessionId", session}}), Reply(json(nullptr)));
    pool.wait_idle();
    const auto before = thread_ids();

    ASSERT_EQ(send(session, "leave"), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(session));
    EXPECT_EQ(lines("chat-event-" + session), std::vector<std::string>{"left"});
    EXPECT_EQ(done_events(session),
              (std::vector<json>{{{"session_id", session}, {"exit_code", 0}}}));
    auto child = parse_u32(trim(read_all(dir / "child")));
    ASSERT_TRUE(child);
    EXPECT_FALSE(process_gone(static_cast<pid_t>(*child)));

    std::ofstream(dir / "late", std::ios::app) << "late\n";
    auto only_before = [&] { return std::ranges::includes(before, thread_ids()); };
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!only_before() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(only_before()) << "a thread of the turn is left";
    EXPECT_EQ(lines_after_end(session), 0);

    ASSERT_EQ(send(session, "next", false), Reply(json(nullptr)));
    EXPECT_TRUE(wait_done(session, 2));
    EXPECT_EQ(lines("chat-error-" + session), std::vector<std::string>{});
}

TEST_F(ChatTest, AbortKillsTheAgentsTree) {
    std::string session = new_uuid_v4();
    ASSERT_EQ(send(session, "hang"), Reply(json(nullptr)));
    ASSERT_TRUE(wait_count("chat-event-" + session, 1));
    auto child = parse_u32(trim(read_all(dir / "child")));
    ASSERT_TRUE(child);

    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", session}}), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(session));
    EXPECT_EQ(done_events(session),
              (std::vector<json>{{{"session_id", session}, {"exit_code", -1}}}));
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!process_gone(static_cast<pid_t>(*child)) &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_TRUE(process_gone(static_cast<pid_t>(*child)));

    // Nothing left to abort, and an unknown session is no error.
    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", session}}), Reply(json(nullptr)));
    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", "never-started"}}), Reply(json(nullptr)));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(done_events(session).size(), 1u);
}

TEST_F(ChatTest, SessionsRunSideBySideAndAbortOnlyTheirOwn) {
    std::string a = new_uuid_v4(), b = new_uuid_v4();
    ASSERT_EQ(send(a, "hang"), Reply(json(nullptr)));
    ASSERT_TRUE(wait_count("chat-event-" + a, 1));
    ASSERT_EQ(send(b, "hang"), Reply(json(nullptr)));
    ASSERT_TRUE(wait_count("chat-event-" + b, 1));

    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", a}}), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(a));
    EXPECT_EQ(done_events(a).front()["exit_code"], -1);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(done_events(b).empty());
    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", b}}), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(b));
    EXPECT_EQ(done_events(b).front()["exit_code"], -1);
}

// One turn per session at a time: a second send while the first runs is refused (and starts
// nothing), so abort_chat always reaches the running agent. Of sends racing each other, one
// wins; once the turn has ended the session takes the next one.
TEST_F(ChatTest, OverlappingTurnsOfOneSessionAreRefused) {
    std::string session = new_uuid_v4();
    constexpr int kRacers = 4;
    std::vector<test::PageReply> replies(kRacers);
    {
        std::vector<std::thread> racers;
        for (int i = 0; i < kRacers; ++i)
            racers.emplace_back([&, i] {
                replies[i] = test::call(d, "send_chat_message",
                                        {{"sessionId", session},
                                         {"message", "hang"},
                                         {"workingDir", h.paths.root().string()},
                                         {"isFirstTurn", true}});
            });
        for (auto& t : racers) t.join();
    }
    int accepted = 0;
    for (const auto& r : replies) {
        if (r) {
            ++accepted;
            continue;
        }
        EXPECT_EQ(r.error()["type"], "ProcessError");
        EXPECT_EQ(r.error()["message"], "A chat turn is already running for session " + session +
                                            "; abort it or wait for it to end");
    }
    ASSERT_EQ(accepted, 1);
    started[session] = 1;
    ASSERT_TRUE(wait_count("chat-event-" + session, 1));
    EXPECT_FALSE(send(session, "play", false));

    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", session}}), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(session, 1));
    EXPECT_EQ(done_events(session).front()["exit_code"], -1) << "the abort reached the one agent";
    EXPECT_EQ(lines("chat-event-" + session), std::vector<std::string>{"started"});

    ASSERT_EQ(send(session, "ok", false), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(session, 2));
    EXPECT_EQ(done_events(session).back()["exit_code"], 0);
}

TEST_F(ChatTest, EndOfAnEarlierTurnKeepsTheLaterTurnAbortable) {
    std::string session = new_uuid_v4();
    // The first turn is aborted and a new one sent at once, before the first's reader has
    // finished; the first's end must not take the second's entry.
    ASSERT_EQ(send(session, "quick-close"), Reply(json(nullptr)));
    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", session}}), Reply(json(nullptr)));
    ASSERT_EQ(send(session, "hang", false), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(session, 1));
    EXPECT_EQ(done_events(session).front()["exit_code"], -1);

    ASSERT_TRUE(wait_count("chat-event-" + session, 1));
    EXPECT_EQ(test::call(d, "abort_chat", {{"sessionId", session}}), Reply(json(nullptr)));
    ASSERT_TRUE(wait_done(session, 2));
    EXPECT_EQ(done_events(session).back()["exit_code"], -1);
}

TEST_F(ChatTest, StartFailures) {
    struct Case {
        std::string session;
        std::string cwd;
        bool remove_agent;
        json error_type;
        std::string message_prefix;
    };
    std::string valid = new_uuid_v4();
    std::vector<Case> cases = {
        {"not-a-uuid", "", false, "ProcessError", "Invalid session id: not-a-uuid"},
        {valid + "/../x", "", false, "ProcessError", "Invalid session id: "},
        {valid, (h.paths.root() / "missing").string(), false, "NotInstalled",
         "Failed to spawn claude: "},
        {valid, "", true, "NotInstalled", "Failed to spawn claude: No such file or directory"},
    };
    for (const auto& c : cases) {
        if (c.remove_agent) fs::remove(agent);
        auto r = send(c.session, "hello", true, c.cwd);
        ASSERT_FALSE(r) << c.session;
        EXPECT_EQ(r.error()["type"], c.error_type);
        EXPECT_TRUE(r.error()["message"].get<std::string>().starts_with(c.message_prefix))
            << r.error().dump();
    }
    std::this_thread::sleep_for(100ms);
    for (const auto& e : h.sink.events())
        EXPECT_EQ(e.name.find(valid), std::string::npos) << e.name;
}

TEST_F(ChatTest, AuthCheckRunsTheVersionQuery) {
    struct Case {
        std::string body;  // empty: no agent at all
        Reply expected;
    };
    // Any arguments other than the single "--version" answer success, so a wrong call shows.
    const std::string only_version = "#!/bin/sh\n[ \"$*\" = \"--version\" ] || exit 0\n";
    std::vector<Case> cases = {
        {only_version + "echo 1.0; exit 0\n", json(true)},
        {only_version + "echo broken >&2; exit 1\n", json(false)},
        {only_version + "kill -9 $$\n", json(false)},
    };
    for (const auto& c : cases) {
        test::write_script(agent, c.body);
        EXPECT_EQ(test::call(d, "check_claude_auth"), c.expected) << c.body;
    }
    fs::remove(agent);
    auto r = test::call(d, "check_claude_auth");
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error()["type"], "NotInstalled");
    EXPECT_TRUE(r.error()["message"].get<std::string>().starts_with("Claude CLI not found: "))
        << r.error().dump();
}

}  // namespace
}  // namespace zorvik
