// Chat turns: one run of the agent in print mode per message, its output lines streamed as
// events.
#include <fmt/format.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <future>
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

// How long the end of a turn waits for the rest of the agent's output once the agent has
// exited. Only a process the agent left behind, still holding a pipe, makes it wait that long;
// what it writes to the error pipe later still arrives, after the end; its output is not read.
constexpr auto kOutputGrace = std::chrono::seconds(2);
// Without a pidfd (a kernel before 5.3, or no descriptor left) the agent is looked at this often.
constexpr int kExitCheckMs = 200;

using Deadline = std::optional<std::chrono::steady_clock::time_point>;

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

// Emits each line that is not blank; a stray byte is decoded as U+FFFD and reading goes on.
// With `agent`, reading also ends `kOutputGrace` after the agent has exited, when a process it
// left behind holds the pipe open; the deadline is returned (none when the stream ended first).
Deadline stream_lines(Fd fd, const std::string& session_id, const std::string& event,
                      EventSink& sink, std::optional<pid_t> agent = std::nullopt) {
    using std::chrono::steady_clock;
    LineSplitter splitter([&](std::string line) {
        if (trim(line).empty()) return;
        emit_ignoring_failure(sink, event,
                              json{{"session_id", session_id}, {"line", std::move(line)}});
    });
    Fd ended;
    if (agent) ended = open_pidfd(*agent);
    Deadline until;
    std::array<char, kReadChunk> buf;
    for (;;) {
        auto now = steady_clock::now();
        if (agent && !until && !ended && has_exited_unreaped(*agent)) until = now + kOutputGrace;
        if (until && now >= *until) break;
        int timeout = -1;
        if (until) {
            timeout = static_cast<int>(
                std::chrono::ceil<std::chrono::milliseconds>(*until - now).count());
        } else if (agent && !ended) {
            timeout = kExitCheckMs;
        }
        std::array<pollfd, 2> fds{{{fd.get(), POLLIN, 0}, {ended.get(), POLLIN, 0}}};
        nfds_t watched = !until && ended ? 2 : 1;
        int ready = ::poll(fds.data(), watched, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) break;
        if (watched == 2 && fds[1].revents != 0) {
            until = steady_clock::now() + kOutputGrace;
            ended.reset();
        }
        if (fds[0].revents == 0) continue;
        ssize_t n = ::read(fd.get(), buf.data(), buf.size());
        if (n > 0) {
            splitter.feed({buf.data(), static_cast<std::size_t>(n)});
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    splitter.flush();
    return until;
}

void run_turn(Child child, const std::string& session_id, EventSink& sink) {
    Fd err = std::move(child.stderr_fd());
    std::future<void> error_output_read;
    try {
        std::promise<void> read_all;
        error_output_read = read_all.get_future();
        std::thread([err = std::move(err), session_id, &sink,
                     read_all = std::move(read_all)]() mutable {
            try {
                stream_lines(std::move(err), session_id, "chat-error-" + session_id, sink);
            } catch (...) {
                // Nothing may leave the thread; the rest of the error output is dropped.
            }
            read_all.set_value();
        }).detach();
    } catch (...) {
        // Without an error reader the error output is dropped; the turn itself goes on.
    }
    Deadline until = stream_lines(std::move(child.stdout_fd()), session_id,
                                  "chat-event-" + session_id, sink, child.pid());

    bool waited = wait_exited_unreaped(child.pid());
    // The failure line the interface shows is made of the error output: it comes before the end.
    if (error_output_read.valid())
        error_output_read.wait_until(
            until.value_or(std::chrono::steady_clock::now() + kOutputGrace));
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
