#include "commands/terminal.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.hpp"
#include "service/tool_paths.hpp"
#include "utils/fs_util.hpp"
#include "utils/guarded.hpp"
#include "utils/log.hpp"
#include "utils/platform/kill.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kTerminalLog = "zorvik_lib::commands::terminal";
constexpr std::string_view kProjectsTarget = "zorvik_lib::commands::projects";
// One emission holds at most this much; a flood is read in batches of it.
constexpr std::size_t kBatchBytes = std::size_t{64} * 1024;
// The reader stops reading while this much of its output is not yet taken by the page, so a
// program that outruns the page waits on the terminal, as it would on a slow terminal.
constexpr std::size_t kMaxUntaken = std::size_t{1024} * 1024;

// Ctrl+C, Ctrl+\ and Ctrl+Z: a write that ends in one stops the other writes before it that
// are not written yet, so the rest of a paste neither holds the key back nor follows it.
bool ends_in_signal_key(const std::vector<std::uint8_t>& data) {
    return !data.empty() && (data.back() == 0x03 || data.back() == 0x1c || data.back() == 0x1a);
}

// A session's output emitted but not yet taken. Shared with the sink's callbacks, which may
// run after the session has gone.
class OutputCredit {
  public:
    void add(std::size_t n) {
        std::lock_guard lock(mu_);
        untaken_ += n;
    }
    void taken(std::size_t n) {
        {
            std::lock_guard lock(mu_);
            untaken_ -= n;
            if (untaken_ >= kMaxUntaken) return;
        }
        cv_.notify_all();
    }
    void stop() {
        {
            std::lock_guard lock(mu_);
            stopped_ = true;
        }
        cv_.notify_all();
    }
    // Waits until there is room for more output; false once the session is stopped.
    bool wait_for_room() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [&] { return stopped_ || untaken_ < kMaxUntaken; });
        return !stopped_;
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::size_t untaken_ = 0;
    bool stopped_ = false;
};

// One open session. Shared so that a write in progress keeps its descriptors open after
// the session has been taken out of the table.
struct PtySession {
    std::string project_id;
    Fd master;    // controlling end: resize
    Fd writer;    // controlling end (dup): writes
    Fd terminal;  // terminal end the shell runs on; held so the reader outlives the shell,
                  // and asked how the terminal takes a signal key
    Child shell;
    Fd wake;  // eventfd, signalled once when the session is stopped
    std::shared_ptr<OutputCredit> credit = std::make_shared<OutputCredit>();
    std::thread reader;
    std::atomic<bool> stopped{false};

    // Writes go one at a time, in the order in which they found the session.
    std::mutex write_mu;
    std::condition_variable write_cv;
    std::uint64_t next_ticket = 0;
    std::uint64_t serving = 0;
    std::atomic<std::uint64_t> stop_before{0};  // tickets below it are stopped
    Fd stop_wake;  // eventfd: tells a write waiting for room that it may have been stopped

    void signal_stop() {
        stopped.store(true);
        credit->stop();
        if (wake) {
            std::uint64_t one = 1;
            [[maybe_unused]] auto n = ::write(wake.get(), &one, sizeof one);
        }
    }

    ~PtySession() {
        signal_stop();
        if (reader.joinable()) reader.join();
    }
};

using SessionPtr = std::shared_ptr<PtySession>;

using Sessions = std::map<std::string, SessionPtr, std::less<>>;

Guarded<Sessions>& PTY_SESSIONS() {
    static Guarded<Sessions> table;
    return table;
}

// Event names the shell accepts are letters, digits and "-/:_"; project ids also go into the
// session id that deletion matches on, so only letters, digits, "-" and "_" are taken.
bool valid_project_id(std::string_view id) {
    for (unsigned char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) return false;
    }
    return true;
}

std::string choose_shell() {
    if (const char* shell = std::getenv("SHELL"); shell && *shell && is_valid_utf8(shell))
        return shell;
    std::array<char, 4096> buf{};
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buf.data(), buf.size(), &found) == 0 && found &&
        found->pw_shell && *found->pw_shell) {
        return found->pw_shell;
    }
    return "/bin/sh";
}

void reader_loop(Fd reader, int wake_fd, const std::atomic<bool>& stopped,
                 const std::shared_ptr<OutputCredit>& credit, const std::string& event,
                 EventSink* sink) {
    std::vector<char> buf(kBatchBytes);
    std::array<pollfd, 2> fds{{{reader.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}}};
    bool open = true;
    while (open && credit->wait_for_room()) {
        int r = ::poll(fds.data(), fds.size(), -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (fds[1].revents != 0) break;
        if (fds[0].revents == 0) continue;
        // Everything the terminal holds, up to one batch: a flood becomes few large emissions,
        // a keystroke's echo goes out alone at once. The descriptor is non-blocking.
        std::size_t len = 0;
        while (len < buf.size() && !stopped.load(std::memory_order_relaxed)) {
            ssize_t n = ::read(reader.get(), buf.data() + len, buf.size() - len);
            if (n > 0) {
                len += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // End of data, or EIO once no process holds the terminal end.
            if (n == 0 || errno != EAGAIN) open = false;
            break;
        }
        if (len == 0) continue;
        credit->add(len);
        try {
            sink->emit_bytes(event, {buf.data(), len}, [credit, len] { credit->taken(len); });
        } catch (...) {
            // A refused emission is dropped; the shell keeps running.
            credit->taken(len);
        }
    }
    sink->end_bytes(event);
    log::debug(kTerminalLog, "PTY reader thread exited for {}", event);
}

// Kills the shell's process tree, then the shell itself, and reaps it. A shell that has not
// been reaped keeps its pid, so the kill can never reach a recycled process.
void kill_session(PtySession& s) {
    if (s.shell.pid() > 0 && !s.shell.reaped()) {
        kill_process_tree(static_cast<std::uint32_t>(s.shell.pid()));
        ::kill(s.shell.pid(), SIGKILL);
        s.shell.wait();
    }
}

// Ends the reader. The descriptors close when the last holder (a write in progress) lets go
// of the session.
void release_session(PtySession& s) {
    s.signal_stop();
    if (s.reader.joinable()) s.reader.join();
}

SessionPtr remove_pty_session(Sessions& sessions, std::string_view id) {
    return take(sessions, id).value_or(nullptr);
}

std::string last_os_error() { return os_error(errno); }

std::expected<std::string, ProjectError> create_pty(const Context& ctx,
                                                    const std::string& project_id,
                                                    const std::string& project_path,
                                                    std::uint16_t rows, std::uint16_t cols) {
    using E = ProjectError;
    if (!valid_project_id(project_id)) {
        return std::unexpected(
            E(E::ValidationError, fmt::format("Invalid project id: {}", project_id)));
    }
    std::string id = fmt::format("pty-{}-{}", project_id, new_uuid_v4());
    auto tools = tools_dir(ctx.paths);
    if (!tools) return std::unexpected(tools.error());

    auto session = std::make_shared<PtySession>();
    session->project_id = project_id;

    session->master = Fd(::open("/dev/ptmx", O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!session->master)
        return std::unexpected(E(E::ProcessError, "Failed to open PTY: " + last_os_error()));
    std::array<char, 128> name{};
    if (::grantpt(session->master.get()) != 0 || ::unlockpt(session->master.get()) != 0 ||
        ::ptsname_r(session->master.get(), name.data(), name.size()) != 0) {
        return std::unexpected(E(E::ProcessError, "Failed to open PTY: " + last_os_error()));
    }
    std::string terminal_path(name.data());
    session->terminal = Fd(::open(terminal_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
    if (!session->terminal)
        return std::unexpected(E(E::ProcessError, "Failed to open PTY: " + last_os_error()));
    winsize size{rows, cols, 0, 0};
    if (::ioctl(session->master.get(), TIOCSWINSZ, &size) != 0) {
        return std::unexpected(E(E::ProcessError, "Failed to open PTY: " + last_os_error()));
    }
    // Non-blocking, so that a write into a terminal nobody reads can be abandoned when the
    // session is stopped; the reader polls.
    int flags = ::fcntl(session->master.get(), F_GETFL);
    if (flags < 0 || ::fcntl(session->master.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return std::unexpected(E(E::ProcessError, "Failed to open PTY: " + last_os_error()));
    }

    SpawnOptions opts;
    opts.argv = {choose_shell()};
    opts.cwd = fs::path(project_path);
    opts.env = terminal_env(ctx.paths, *tools);
    opts.new_session = true;
    opts.terminal = terminal_path;
    auto shell = spawn(opts);
    if (!shell)
        return std::unexpected(E(E::ProcessError, "Failed to spawn shell: " + shell.error()));
    session->shell = std::move(*shell);

    session->writer = Fd(::fcntl(session->master.get(), F_DUPFD_CLOEXEC, 0));
    if (!session->writer) {
        return std::unexpected(E(E::ProcessError, "Failed to get PTY writer: " + last_os_error()));
    }
    Fd reader(::fcntl(session->master.get(), F_DUPFD_CLOEXEC, 0));
    if (!reader)
        return std::unexpected(E(E::ProcessError, "Failed to get PTY reader: " + last_os_error()));
    session->wake = Fd(::eventfd(0, EFD_CLOEXEC));
    if (!session->wake)
        return std::unexpected(E(E::ProcessError, "Failed to get PTY reader: " + last_os_error()));
    session->stop_wake = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!session->stop_wake)
        return std::unexpected(E(E::ProcessError, "Failed to get PTY writer: " + last_os_error()));

    std::string event = "pty-output-" + id;
    try {
        session->reader = std::thread([reader = std::move(reader), wake = session->wake.get(),
                                       &stopped = session->stopped, credit = session->credit, event,
                                       sink = &ctx.events]() mutable {
            reader_loop(std::move(reader), wake, stopped, credit, event, sink);
        });
    } catch (const std::exception& e) {
        return std::unexpected(
            E(E::ProcessError, fmt::format("Failed to start PTY reader: {}", e.what())));
    }

    { PTY_SESSIONS().lock()->emplace(id, std::move(session)); }
    log::info(kTerminalLog, "Created PTY session {} for project {}", id, project_id);
    return id;
}

// Writes to one session go in the order their tickets were drawn.
struct WriteTurn {
    SessionPtr session;
    std::uint64_t ticket = 0;
    bool now = false;         // nobody writes or waits before it
    bool signal_key = false;  // ends in a signal key
};

std::expected<WriteTurn, ProjectError> draw_ticket(const std::string& pty_id, bool signal_key) {
    using E = ProjectError;
    auto sessions = PTY_SESSIONS().lock();
    auto it = sessions->find(pty_id);
    if (it == sessions->end()) {
        return std::unexpected(E(E::NotFound, fmt::format("PTY session {} not found", pty_id)));
    }
    WriteTurn turn{it->second};
    turn.signal_key = signal_key;
    PtySession& s = *turn.session;
    std::lock_guard wlock(s.write_mu);
    turn.ticket = s.next_ticket++;
    turn.now = s.serving == turn.ticket;
    if (signal_key && !turn.now) {
        s.stop_before.store(turn.ticket);
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(s.stop_wake.get(), &one, sizeof one);
    }
    return turn;
}

void end_turn(PtySession& s) {
    {
        std::lock_guard wlock(s.write_mu);
        ++s.serving;
    }
    s.write_cv.notify_all();
}

// The tty discards its unread input when it takes a signal key (unless told not to); doing so
// first lets the key in where that input has filled the terminal and is never read.
void make_room_for_signal_key(const PtySession& s, std::uint8_t key) {
    termios mode{};
    if (::tcgetattr(s.terminal.get(), &mode) != 0) return;
    if ((mode.c_lflag & ISIG) == 0 || (mode.c_lflag & NOFLSH) != 0) return;
    if (key == mode.c_cc[VINTR] || key == mode.c_cc[VQUIT] || key == mode.c_cc[VSUSP])
        ::tcflush(s.terminal.get(), TCIFLUSH);
}

// Writes `data` from `done` on while the terminal takes it. Answers true once all is written
// or the write is stopped, false when the terminal's input is full.
std::expected<bool, ProjectError> write_while_room(const WriteTurn& turn,
                                                   const std::vector<std::uint8_t>& data,
                                                   std::size_t& done) {
    using E = ProjectError;
    PtySession& s = *turn.session;
    if (done == 0 && turn.signal_key) make_room_for_signal_key(s, data.back());
    while (done < data.size()) {
        if (s.stopped.load())
            return std::unexpected(E(E::ProcessError, "Failed to write to PTY: session closed"));
        if (!turn.signal_key && turn.ticket < s.stop_before.load()) return true;
        ssize_t n = ::write(s.writer.get(), data.data() + done, data.size() - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n < 0 && errno == EINTR) {
            continue;
        } else if (n < 0 && errno != EAGAIN) {
            return std::unexpected(
                E(E::ProcessError, "Failed to write to PTY: " + last_os_error()));
        } else {
            return false;
        }
    }
    // The descriptor has no user-space buffer, so there is nothing to flush.
    return true;
}

// Waits for the ticket's turn, then writes `data` from `done` on, waiting for room while the
// terminal's input is full.
std::expected<void, ProjectError> write_in_turn(const WriteTurn& turn,
                                                const std::vector<std::uint8_t>& data,
                                                std::size_t done) {
    using E = ProjectError;
    PtySession* s = turn.session.get();
    {
        std::unique_lock wlock(s->write_mu);
        s->write_cv.wait(wlock, [&] { return s->serving == turn.ticket; });
    }
    struct NextTurn {
        PtySession& s;
        ~NextTurn() { end_turn(s); }
    } next_turn{*s};

    for (;;) {
        auto finished = write_while_room(turn, data, done);
        if (!finished) return std::unexpected(finished.error());
        if (*finished) return {};
        // The terminal's input is full: wait for room, a stop, or the session's end.
        std::array<pollfd, 3> fds{{{s->writer.get(), POLLOUT, 0},
                                   {s->wake.get(), POLLIN, 0},
                                   {s->stop_wake.get(), POLLIN, 0}}};
        if (::poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            return std::unexpected(
                E(E::ProcessError, "Failed to write to PTY: " + last_os_error()));
        }
        if (fds[2].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = ::read(s->stop_wake.get(), &count, sizeof count);
        }
    }
}

void write_pty_soon(const std::string& pty_id, std::vector<std::uint8_t> data, TaskPool& pool,
                    std::function<void(std::expected<void, ProjectError>)> done) {
    auto turn = draw_ticket(pty_id, ends_in_signal_key(data));
    if (!turn) return done(std::unexpected(turn.error()));
    // With nobody before it, what the terminal takes at once is written here (the descriptor
    // is non-blocking); the rest, and every write that has to wait its turn, go to the pool.
    std::size_t written = 0;
    if (turn->now) {
        auto finished = write_while_room(*turn, data, written);
        if (!finished || *finished) {
            end_turn(*turn->session);
            if (!finished) return done(std::unexpected(finished.error()));
            return done({});
        }
    }
    pool.submit([turn = std::move(*turn), data = std::move(data), written, done = std::move(done)] {
        done(write_in_turn(turn, data, written));
    });
}

std::expected<void, ProjectError> resize_pty(const std::string& pty_id, std::uint16_t rows,
                                             std::uint16_t cols) {
    using E = ProjectError;
    auto sessions = PTY_SESSIONS().lock();
    auto it = sessions->find(pty_id);
    if (it == sessions->end()) {
        return std::unexpected(E(E::NotFound, fmt::format("PTY session {} not found", pty_id)));
    }
    winsize size{rows, cols, 0, 0};
    if (::ioctl(it->second->master.get(), TIOCSWINSZ, &size) != 0) {
        return std::unexpected(E(E::ProcessError, "Failed to resize PTY: " + last_os_error()));
    }
    return {};
}

void close_pty(const std::string& pty_id) {
    auto sessions = PTY_SESSIONS().lock();
    SessionPtr s = remove_pty_session(*sessions, pty_id);
    if (!s) return;
    kill_session(*s);
    log::info(kTerminalLog, "Closed PTY session {}", pty_id);
    release_session(*s);
}

}  // namespace

void close_project_pty_sessions(std::string_view project_id) {
    auto table = PTY_SESSIONS().lock();
    std::vector<std::string> ids;
    for (const auto& [id, s] : *table) {
        if (s->project_id == project_id) ids.push_back(id);
    }
    for (const auto& id : ids) {
        SessionPtr s = remove_pty_session(*table, id);
        kill_session(*s);
        log::info(kProjectsTarget, "Killed PTY session {} for project delete", id);
        release_session(*s);
    }
}

void close_all_pty_sessions() {
    auto table = PTY_SESSIONS().lock();
    auto sessions = std::move(*table);
    table->clear();
    for (auto& [id, s] : sessions) {
        log::info(kProjectsTarget, "Killing PTY session {}", id);
        kill_session(*s);
        release_session(*s);
    }
}

void register_terminal_commands(Dispatcher& d) {
    d.bind("create_pty", [](const Context& ctx, const Args& a) {
        return to_reply(create_pty(ctx, a.text("projectId"), a.text("projectPath"), a.u16("rows"),
                                   a.u16("cols")));
    });
    d.bind_split("write_pty", [](const Context&, const Args& a, TaskPool& pool, Responder respond) {
        write_pty_soon(a.text("ptyId"), a.bytes("data"), pool,
                       [respond = std::move(respond)](std::expected<void, ProjectError> r) {
                           respond(to_reply(std::move(r)));
                       });
    });
    d.bind("resize_pty", [](const Context&, const Args& a) {
        return to_reply(resize_pty(a.text("ptyId"), a.u16("rows"), a.u16("cols")));
    });
    d.bind("close_pty", [](const Context&, const Args& a) {
        close_pty(a.text("ptyId"));
        return Reply(json(nullptr));
    });
}

}  // namespace zorvik
