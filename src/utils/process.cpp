/*
 * Starts child processes with posix_spawn and tracks each one through an owning Child that kills
 * and reaps it on destruction. spawn sets each standard stream to inherited, /dev/null, a pipe or
 * a terminal. It also closes every other descriptor in the child, resets its signal state and
 * picks the environment. Env::inherit rebuilds the launch environment by undoing set_for_app_only.
 * Callers read pipes with read_two or LineSplitter, and reap with wait, try_wait or wait_for, or
 * on a background thread after detach.
 */
#include "utils/process.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>
#include <utility>

#include "utils/fs_util.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

extern char** environ;

namespace zorvik {

void Fd::reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

namespace {

// What set_for_app_only changed: each key's value at launch (nullopt: unset).
std::map<std::string, std::optional<std::string>, std::less<>>& launch_values() {
    static std::map<std::string, std::optional<std::string>, std::less<>> values;
    return values;
}

}  // namespace

void set_for_app_only(const std::string& key, const std::string& value, bool overwrite) {
    const char* now = std::getenv(key.c_str());
    if (now && !overwrite) return;
    // try_emplace keeps the first recorded value, so setting a key twice still remembers what it
    // was at launch.
    launch_values().try_emplace(key, now ? std::optional<std::string>(now) : std::nullopt);
    ::setenv(key.c_str(), value.c_str(), 1);
}

Env Env::inherit() {
    Env env;
    // Entries without '=' or with an empty name are skipped.
    for (char** e = environ; e && *e; ++e) {
        std::string_view entry(*e);
        auto eq = entry.find('=');
        if (eq == std::string_view::npos || eq == 0) continue;
        env.vars_.emplace(std::string(entry.substr(0, eq)), std::string(entry.substr(eq + 1)));
    }
    // Keys changed by set_for_app_only go back to their launch values, and keys that were unset at
    // launch are removed. Children therefore see the environment the app started with.
    for (const auto& [key, value] : launch_values()) {
        if (value)
            env.set(key, *value);
        else
            env.unset(key);
    }
    return env;
}

Env& Env::set(std::string key, std::string value) {
    vars_[std::move(key)] = std::move(value);
    return *this;
}

Env& Env::unset(std::string_view key) {
    if (auto it = vars_.find(key); it != vars_.end()) vars_.erase(it);
    return *this;
}

std::optional<std::string> Env::get(std::string_view key) const {
    auto it = vars_.find(key);
    if (it == vars_.end()) return std::nullopt;
    return it->second;
}

std::vector<std::string> Env::entries() const {
    std::vector<std::string> out;
    out.reserve(vars_.size());
    for (const auto& [k, v] : vars_) out.push_back(fmt::format("{}={}", k, v));
    return out;
}

std::optional<fs::path> find_in_path(std::string_view name, const std::optional<Env>& env) {
    if (name.empty()) return std::nullopt;
    // A name containing a slash is returned as given, without checking that it exists or is
    // executable.
    if (name.find('/') != std::string_view::npos) return fs::path(name);
    std::string path;
    if (env) {
        path = env->get("PATH").value_or("");
    } else if (const char* p = std::getenv("PATH")) {
        path = p;
    }
    if (path.empty()) path = "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    for (;;) {
        std::size_t end = path.find(':', start);
        std::string dir =
            path.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // An empty PATH segment means the current directory. Example: PATH "/a::/b" tries /a/name,
        // ./name and /b/name, in that order.
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / std::string(name);
        if (::access(candidate.c_str(), X_OK) == 0) {
            std::error_code ec;
            // Executable directories pass access(X_OK), so they are filtered out here.
            if (!fs::is_directory(candidate, ec)) return candidate;
        }
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return std::nullopt;
}

// The source is left with no pid, so its destructor neither kills nor waits.
Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_(std::move(o.in_)),
      out_(std::move(o.out_)),
      err_(std::move(o.err_)),
      reaped_(o.reaped_),
      status_(o.status_) {}

Child& Child::operator=(Child&& o) noexcept {
    if (this != &o) {
        // Destroying in place kills and reaps any child this object still owns before it takes
        // over the other's.
        this->~Child();
        new (this) Child(std::move(o));
    }
    return *this;
}

Child::~Child() {
    if (pid_ > 0 && !reaped_) {
        ::kill(pid_, SIGKILL);
        wait();
    }
}

namespace {
// Any status that is neither an exit nor a signal keeps the defaults.
ExitStatus decode(int raw) {
    ExitStatus s;
    if (WIFEXITED(raw)) {
        s.exited = true;
        s.code = WEXITSTATUS(raw);
    } else if (WIFSIGNALED(raw)) {
        s.signal = WTERMSIG(raw);
    }
    return s;
}
}  // namespace

ExitStatus Child::wait() {
    if (reaped_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r;
    do {
        r = ::waitpid(pid_, &raw, 0);
    } while (r < 0 && errno == EINTR);
    reaped_ = true;
    // A waitpid failure other than EINTR still marks the child reaped, with a default status.
    status_ = r == pid_ ? decode(raw) : ExitStatus{};
    return status_;
}

std::optional<ExitStatus> Child::try_wait() {
    if (reaped_ || pid_ <= 0) return status_;
    int raw = 0;
    pid_t r = ::waitpid(pid_, &raw, WNOHANG);
    // 0 means the child is still running. An error such as ECHILD also marks it reaped, with a
    // default status.
    if (r == 0) return std::nullopt;
    reaped_ = true;
    status_ = r == pid_ ? decode(raw) : ExitStatus{};
    return status_;
}

Fd open_pidfd(pid_t pid) {
    // Through syscall: glibc 2.36's <sys/pidfd.h> declares pidfd_open without C linkage.
    return Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
}

std::optional<ExitStatus> Child::wait_for(std::chrono::milliseconds timeout) {
    // A child that has already finished, or was already reaped, returns without opening a pidfd.
    if (auto done = try_wait()) return done;
    // The wait is one poll on a pidfd.
    Fd ended = open_pidfd(pid_);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Rounded up, so a fraction of a millisecond left still waits instead of spinning at 0. A
        // timeout of 0 or less goes straight to one final try_wait.
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        if (left.count() <= 0) return try_wait();
        if (ended) {
            pollfd p{ended.get(), POLLIN, 0};
            // poll takes an int, so each wait is capped at INT_MAX ms and the loop polls again.
            int ms = static_cast<int>(std::min(left, std::chrono::milliseconds(INT_MAX)).count());
            // The pidfd becomes readable when the child exits. A poll error other than EINTR drops
            // it, and the loop falls back to sleeping.
            if (::poll(&p, 1, ms) < 0 && errno != EINTR) ended.reset();
        } else {
            // No pidfd (a kernel before 5.3, or no descriptor left): look again now and then.
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
        if (auto done = try_wait()) return done;
    }
}

pid_t Child::detach() {
    // Marked reaped so the destructor leaves the process alone; the caller now owns reaping it.
    reaped_ = true;
    return std::exchange(pid_, -1);
}

namespace {

// Pairs the init and destroy calls, so every early return in spawn frees both.
struct SpawnResources {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    SpawnResources() {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
    }
    ~SpawnResources() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
};

// Sets up one standard stream; `parent_end` receives the parent's end of a pipe.
int plan_stream(SpawnResources& r, Stdio mode, int target, Fd& parent_end, Fd& child_end) {
    switch (mode) {
        case Stdio::Inherit:
            return 0;
        case Stdio::Null:
            return posix_spawn_file_actions_addopen(&r.actions, target, "/dev/null",
                                                    target == 0 ? O_RDONLY : O_WRONLY, 0);
        case Stdio::Pipe: {
            int fds[2];
            // Returns an errno value, as the posix_spawn calls do, so the caller treats both
            // failures alike.
            if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
            // For stdin the child reads fds[0]; for output streams it writes fds[1].
            if (target == 0) {
                child_end.reset(fds[0]);
                parent_end.reset(fds[1]);
            } else {
                parent_end.reset(fds[0]);
                child_end.reset(fds[1]);
            }
            // dup2 in the child gives an inheritable copy on target, while the O_CLOEXEC original
            // closes at exec.
            return posix_spawn_file_actions_adddup2(&r.actions, child_end.get(), target);
        }
    }
    return 0;
}

}  // namespace

std::expected<Child, std::string> spawn(const SpawnOptions& options) {
    // An empty argv fails with EINVAL and a program not found on PATH with ENOENT, both as
    // os_error text.
    if (options.argv.empty()) return std::unexpected(os_error(EINVAL));
    auto program = find_in_path(options.argv[0], options.env);
    if (!program) return std::unexpected(os_error(ENOENT));

    SpawnResources r;
    Child child;
    // The child's ends of the pipes, kept only for the file actions; the parent's ends go into
    // child.
    Fd child_in, child_out, child_err;
    int rc = 0;
    if (options.terminal) {
        // A terminal is opened read-write on descriptor 0 and copied to 1 and 2; the in, out and
        // err modes are then ignored.
        rc = posix_spawn_file_actions_addopen(&r.actions, 0, options.terminal->c_str(), O_RDWR, 0);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&r.actions, 0, 1);
        if (rc == 0) rc = posix_spawn_file_actions_adddup2(&r.actions, 0, 2);
    } else {
        rc = plan_stream(r, options.in, 0, child.in_, child_in);
        if (rc == 0) rc = plan_stream(r, options.out, 1, child.out_, child_out);
        if (rc == 0) rc = plan_stream(r, options.err, 2, child.err_, child_err);
    }
    // Nothing else of the app's descriptors reaches the child, close-on-exec or not.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&r.actions, 3);
    if (rc == 0 && options.cwd)
        rc = posix_spawn_file_actions_addchdir_np(&r.actions, options.cwd->c_str());
    if (rc != 0) return std::unexpected(os_error(rc));

    sigset_t empty, all;
    sigemptyset(&empty);
    sigfillset(&all);
    // The child starts with no signals blocked and every signal at its default action, whatever
    // the app has blocked or ignored.
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    // A new session takes precedence over a new process group. setpgroup 0 makes the child lead a
    // group whose id is its own pid.
    if (options.new_session) {
        flags |= POSIX_SPAWN_SETSID;
    } else if (options.new_process_group) {
        flags |= POSIX_SPAWN_SETPGROUP;
        posix_spawnattr_setpgroup(&r.attr, 0);
    }
    posix_spawnattr_setsigmask(&r.attr, &empty);
    posix_spawnattr_setsigdefault(&r.attr, &all);
    posix_spawnattr_setflags(&r.attr, flags);

    std::vector<char*> argv;
    argv.reserve(options.argv.size() + 1);
    for (const auto& a : options.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_entries;
    std::vector<char*> envp;
    char** env_ptr = environ;
    // The app's environ is passed straight through unless an Env was given or set_for_app_only
    // changed something. In those cases the entries are rebuilt, and env_entries must outlive
    // posix_spawn because envp points into it.
    if (options.env || !launch_values().empty()) {
        env_entries = (options.env ? *options.env : Env::inherit()).entries();
        for (auto& e : env_entries) envp.push_back(e.data());
        envp.push_back(nullptr);
        env_ptr = envp.data();
    }

    pid_t pid = -1;
    rc = posix_spawn(&pid, program->c_str(), &r.actions, &r.attr, argv.data(), env_ptr);
    if (rc != 0) return std::unexpected(os_error(rc));
    child.pid_ = pid;
    return child;
}

void LineSplitter::emit(std::string line) {
    // A trailing carriage return is removed, so CRLF input yields the same lines as LF input.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    on_line_(utf8_lossy(line));
}

void LineSplitter::feed(std::string_view bytes) {
    std::size_t start = 0;
    for (;;) {
        std::size_t nl = bytes.find('\n', start);
        std::string_view piece =
            bytes.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
        if (!dropping_) {
            std::size_t room = max_line_ - pending_.size();
            // A line longer than max_line_ is emitted cut at max_line_ bytes, without the CR
            // strip, and the rest is dropped up to the next newline. Example: max 4 and "abcdef\n"
            // emit "abcd" and drop "ef".
            if (piece.size() > room) {
                pending_.append(piece.substr(0, room));
                std::string cut;
                cut.swap(pending_);
                on_line_(utf8_lossy(cut));
                dropping_ = true;
            } else if (nl != std::string_view::npos && pending_.empty()) {
                emit(std::string(piece));
            } else {
                pending_.append(piece);
                if (nl != std::string_view::npos) {
                    std::string line;
                    line.swap(pending_);
                    emit(std::move(line));
                }
            }
        }
        if (nl == std::string_view::npos) return;
        // A newline ends any dropping, so the next line starts fresh.
        dropping_ = false;
        start = nl + 1;
    }
}

void LineSplitter::flush() {
    // An unterminated last line is emitted; the dropped remainder of a cut line is not.
    dropping_ = false;
    if (pending_.empty()) return;
    std::string line;
    line.swap(pending_);
    emit(std::move(line));
}

void read_two(int out_fd, int err_fd, const std::function<void(std::string_view)>& on_out,
              const std::function<void(std::string_view)>& on_err) {
    pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
    char buf[65536];
    for (;;) {
        if (fds[0].fd < 0 && fds[1].fd < 0) return;
        // There is no timeout: the loop returns only when both streams have ended or poll fails
        // with an error other than EINTR.
        int n = ::poll(fds, 2, -1);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            if (got <= 0) {
                fds[i].fd = -1;  // end of stream (or error): stop polling it
                continue;
            }
            // Each callback receives the bytes as read, split at arbitrary points; an empty
            // callback discards them.
            const auto& cb = i == 0 ? on_out : on_err;
            if (cb) cb(std::string_view(buf, static_cast<std::size_t>(got)));
        }
    }
}

std::expected<Output, std::string> run_capture(SpawnOptions options) {
    options.out = Stdio::Pipe;
    options.err = Stdio::Pipe;
    auto child = TRY(spawn(options));
    Output out;
    // Both pipes are read to their end before waiting, so the child cannot stall on a full pipe
    // while the parent waits for it to exit.
    read_two(
        child.stdout_fd().get(), child.stderr_fd().get(),
        [&](std::string_view s) { out.out.append(s); },
        [&](std::string_view s) { out.err.append(s); });
    child.stdout_fd().reset();
    child.stderr_fd().reset();
    out.status = child.wait();
    return out;
}

void reap_in_background(pid_t pid, std::move_only_function<void()> first,
                        std::move_only_function<void()> then) {
    try {
        // first runs on the new thread before the waitpid and then after it, so then always finds
        // the child already reaped.
        std::thread([pid, first = std::move(first), then = std::move(then)]() mutable {
            if (first) first();
            int raw = 0;
            while (::waitpid(pid, &raw, 0) < 0 && errno == EINTR) {
            }
            if (then) then();
        }).detach();
    } catch (const std::system_error&) {
        // No thread: the child stays a zombie until the app exits (see the header).
    }
}

std::expected<void, std::string> spawn_detached(SpawnOptions options) {
    // All three streams go to /dev/null, so the detached child holds no pipe back to the app.
    options.in = Stdio::Null;
    options.out = Stdio::Null;
    options.err = Stdio::Null;
    auto child = TRY(spawn(options));
    // detach hands the pid over so the Child destructor does not kill it; the background thread
    // reaps it instead.
    reap_in_background(child.detach());
    return {};
}

}  // namespace zorvik
