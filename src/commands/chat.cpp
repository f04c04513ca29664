// Chat turns: one run of the agent in print mode per message, its output lines streamed as
// events.
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "commands/registry.hpp"
#include "service/tool_paths.hpp"
#include "utils/guarded.hpp"
#include "utils/platform/kill.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace zorvik {

namespace {

constexpr std::size_t kReadChunk = 8192;

// Session id -> pid of its running agent. An entry is removed before its process is reaped,
// so a pid found here never names a recycled process.
KeyedTable<pid_t>& CHAT_PROCESSES() {
    static KeyedTable<pid_t> table;
    return table;
}

void emit_ignoring_failure(EventSink& sink, const std::string& event, const json& payload) {
    try {
        sink.emit(event, payload);
    } catch (...) {
        // Nobody to tell: the interface simply misses the line.
    }
}

// How long the end of a turn waits for the rest of the agent's output and error output once the
// agent has exited. Only a process the agent left behind, still holding a pipe, makes it wait
// that long; what it writes later is not read.
constexpr auto kOutputGrace = std::chrono::seconds(2);
// Without a pidfd (a kernel before 5.3, or no descriptor left) the agent is looked at this often.
constexpr int kExitCheckMs = 200;

// Waits for the agent to end without reaping it, so that it stays signal-safe until its
// entry is gone.
bool wait_exited_unreaped(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) == 0) return true;
        if (errno != EINTR) return false;
    }
}

// Whether the agent has ended (or cannot be waited for), without reaping it.
bool has_exited_unreaped(pid_t pid) {
    siginfo_t info{};
    for (;;) {
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT | WNOHANG) == 0)
            return info.si_pid == pid;
        if (errno != EINTR) return true;
    }
}

// Reads the agent's output and error output in one poll, emitting each line that is not blank;
// a stray byte is decoded as U+FFFD and reading goes on. Reading ends when both streams have
// ended, or `kOutputGrace` after the agent has exited; both pipes are then closed, so nothing
// of the turn is read after its end.
void stream_turn(Child& child, const std::string& session_id, EventSink& sink) {
    using std::chrono::steady_clock;
    auto emitter = [&](std::string event) {
        return LineSplitter([&, event = std::move(event)](std::string line) {
            if (trim(line).empty()) return;
            emit_ignoring_failure(sink, event,
                                  json{{"session_id", session_id}, {"line", std::move(line)}});
        });
    };
    std::array<Fd*, 2> pipes{&child.stdout_fd(), &child.stderr_fd()};
    std::array<LineSplitter, 2> lines{emitter("chat-event-" + session_id),
                                      emitter("chat-error-" + session_id)};
    Fd ended = open_pidfd(child.pid());
    std::optional<steady_clock::time_point> until;
    std::array<char, kReadChunk> buf;
    while (*pipes[0] || *pipes[1]) {
        auto now = steady_clock::now();
        if (!until && !ended && has_exited_unreaped(child.pid())) until = now + kOutputGrace;
        if (until && now >= *until) break;
        int timeout = -1;
        if (until) {
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
        } else if (!ended) {
            timeout = kExitCheckMs;
        }
        std::array<pollfd, 3> fds{
            {{pipes[0]->get(), POLLIN, 0}, {pipes[1]->get(), POLLIN, 0}, {ended.get(), POLLIN, 0}}};
        int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (fds[2].revents != 0) {
            until = steady_clock::now() + kOutputGrace;
            ended.reset();
        }
        for (std::size_t i = 0; i < pipes.size(); ++i) {
            if (fds[i].revents == 0) continue;
            ssize_t n = ::read(pipes[i]->get(), buf.data(), buf.size());
            if (n > 0) {
                lines[i].feed({buf.data(), static_cast<std::size_t>(n)});
            } else if (n == 0 || errno != EINTR) {
                pipes[i]->reset();  // end of stream, or a read error
            }
        }
    }
    for (auto& l : lines) l.flush();
    for (auto* p : pipes) p->reset();
}

void run_turn(Child child, const std::string& session_id, EventSink& sink) {
    stream_turn(child, session_id, sink);
    bool waited = wait_exited_unreaped(child.pid());
    {
        auto processes = CHAT_PROCESSES().lock();
        auto it = processes->find(session_id);
        if (it != processes->end() && it->second == child.pid()) processes->erase(it);
    }
    ExitStatus status = child.wait();
    int code = waited && status.exited ? status.code : -1;
    emit_ignoring_failure(sink, "chat-done-" + session_id,
                          json{{"session_id", session_id}, {"exit_code", code}});
}

std::expected<void, ChatError> send_chat_message(const Context& ctx, const std::string& session_id,
                                                 const std::string& message,
                                                 const std::string& working_dir,
                                                 bool is_first_turn) {
    using E = ChatError;
    // The id goes into event names and an option value.
    if (!is_uuid(session_id)) {
        return std::unexpected(
            E(E::ProcessError, fmt::format("Invalid session id: {}", session_id)));
    }
    auto tools = tools_dir(ctx.paths);
    if (!tools) return std::unexpected(E(E::ProcessError, tools.error().message));

    SpawnOptions opts;
    // The message follows "--" so that one starting with "-" is the prompt, not an option.
    opts.argv = {claude_binary_path(ctx.paths).string(),
                 "-p",
                 "--output-format",
                 "stream-json",
                 "--verbose",
                 is_first_turn ? "--session-id" : "--resume",
                 session_id,
                 "--",
                 message};
    opts.cwd = fs::path(working_dir);
    opts.env = chat_env(ctx.paths, *tools);
    opts.new_process_group = true;
    opts.in = Stdio::Null;
    opts.out = Stdio::Pipe;
    opts.err = Stdio::Pipe;

    // Held from the check until the thread runs. One turn per session at a time: a second
    // one would take the first's entry, and abort_chat could then never stop the first. When
    // the thread cannot start, the child is killed and reaped inside the thread's
    // constructor, and no abort may find its pid in between.
    auto processes = CHAT_PROCESSES().lock();
    if (processes->contains(session_id)) {
        return std::unexpected(
            E(E::ProcessError, fmt::format("A chat turn is already running for session {}; "
                                           "abort it or wait for it to end",
                                           session_id)));
    }
    auto child = spawn(opts);
    if (!child)
        return std::unexpected(E(E::NotInstalled, "Failed to spawn claude: " + child.error()));
    pid_t pid = child->pid();
    (*processes)[session_id] = pid;
    try {
        std::thread([child = std::move(*child), session_id, sink = &ctx.events]() mutable {
            try {
                run_turn(std::move(child), session_id, *sink);
            } catch (...) {
                // Nothing may leave the thread; the child is killed and reaped as it unwinds.
            }
        }).detach();
    } catch (const std::exception& e) {
        processes->erase(session_id);
        return std::unexpected(
            E(E::ProcessError, fmt::format("Failed to start chat reader: {}", e.what())));
    }
    return {};
}

void abort_chat(const std::string& session_id) {
    auto processes = CHAT_PROCESSES().lock();
    if (auto pid = take(*processes, session_id))
        kill_process_tree(static_cast<std::uint32_t>(*pid));
}

std::expected<bool, ChatError> check_claude_auth(const Context& ctx) {
    SpawnOptions opts;
    opts.argv = {claude_binary_path(ctx.paths).string(), "--version"};
    opts.in = Stdio::Null;
    auto out = run_capture(std::move(opts));
    if (!out)
        return std::unexpected(
            ChatError(ChatError::NotInstalled, "Claude CLI not found: " + out.error()));
    return out->status.success();
}

}  // namespace

void register_chat_commands(Dispatcher& d) {
    d.bind("send_chat_message", [](const Context& ctx, const Args& a) {
        return to_reply(send_chat_message(ctx, a.text("sessionId"), a.text("message"),
                                          a.text("workingDir"), a.boolean("isFirstTurn")));
    });
    d.bind("abort_chat", [](const Context&, const Args& a) {
        abort_chat(a.text("sessionId"));
        return Reply(json(nullptr));
    });
    d.bind("check_claude_auth",
           [](const Context& ctx, const Args&) { return to_reply(check_claude_auth(ctx)); });
}

}  // namespace zorvik
