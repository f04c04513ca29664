// The one way the app starts a child: posix_spawn with a working directory, an environment,
// its own process group or session when asked, stdin from /dev/null unless given, default
// signal dispositions and an empty signal mask. Every child is reaped by its owner.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

namespace fs = std::filesystem;

// An owned file descriptor.
class Fd {
  public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& o) noexcept : fd_(o.release()) {}
    Fd& operator=(Fd&& o) noexcept {
        if (this != &o) reset(o.release());
        return *this;
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset(int fd = -1);
    explicit operator bool() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

// Sets `key` for this process and the libraries in it (the web processes inherit it), while
// the children the app starts keep the value it had at launch (or go without it). For settings
// the app makes for itself before any thread starts. `overwrite` as setenv's.
void set_for_app_only(const std::string& key, const std::string& value, bool overwrite = true);

// The app's own environment with changes; `entries()` gives the "KEY=VALUE" list.
class Env {
  public:
    // A copy of the current environment, as the app was launched with it: without what
    // set_for_app_only changed.
    static Env inherit();
    Env& set(std::string key, std::string value);
    Env& unset(std::string_view key);
    std::optional<std::string> get(std::string_view key) const;
    std::vector<std::string> entries() const;

  private:
    std::map<std::string, std::string, std::less<>> vars_;
};

enum class Stdio { Null, Pipe, Inherit };

struct SpawnOptions {
    std::vector<std::string> argv;  // argv[0]: a path, or a name searched in the child's PATH
    std::optional<fs::path> cwd;
    std::optional<Env> env;          // nullopt: Env::inherit()
    bool new_process_group = false;  // the child leads a new process group
    bool new_session = false;        // setsid (terminal sessions)
    Stdio in = Stdio::Null;
    Stdio out = Stdio::Pipe;
    Stdio err = Stdio::Pipe;
    // Terminal sessions: open this path as stdin/stdout/stderr in the child (after setsid,
    // so it becomes the controlling terminal). Overrides in/out/err.
    std::optional<fs::path> terminal;
};

struct ExitStatus {
    bool exited = false;  // normal exit (code valid) versus killed by a signal
    int code = -1;
    int signal = 0;
    bool success() const { return exited && code == 0; }
};

class Child {
  public:
    Child() = default;
    Child(Child&&) noexcept;
    Child& operator=(Child&&) noexcept;
    ~Child();  // a child still running is killed (SIGKILL) and reaped

    pid_t pid() const { return pid_; }
    Fd& stdin_fd() { return in_; }
    Fd& stdout_fd() { return out_; }
    Fd& stderr_fd() { return err_; }

    ExitStatus wait();  // blocks until reaped (once; later calls repeat the result)
    std::optional<ExitStatus> try_wait();  // nullopt while running
    // Waits until the child ends (reaping it) or `timeout` passes (nullopt: still running).
    std::optional<ExitStatus> wait_for(std::chrono::milliseconds timeout);
    bool reaped() const { return reaped_; }
    // Leaves the child running and unowned (a detached helper that a reaper thread waits for).
    pid_t detach();

  private:
    friend std::expected<Child, std::string> spawn(const SpawnOptions&);
    pid_t pid_ = -1;
    Fd in_, out_, err_;
    bool reaped_ = false;
    ExitStatus status_;
};

// Error text: the system's reason, e.g. "No such file or directory (os error 2)".
std::expected<Child, std::string> spawn(const SpawnOptions& options);

// A descriptor that turns readable when the process `pid` ends; empty where the kernel gives
// none (before 5.3, or no descriptor left). Only for a child not yet reaped, whose pid cannot
// have been reused.
Fd open_pidfd(pid_t pid);

// The longest line a LineSplitter holds by default: far above any line a tool writes.
constexpr std::size_t kMaxLineBytes = std::size_t{16} << 20;

// Splits a byte stream into lines as it arrives; each line without its "\n" (and "\r"),
// decoded lossily. Call `flush` at end of stream for a last unterminated line. A line longer
// than `max_line` bytes is cut there: its first `max_line` bytes are the line, the rest up to
// the next "\n" is dropped, so a stream without line ends cannot grow without bound.
class LineSplitter {
  public:
    explicit LineSplitter(std::function<void(std::string)> on_line,
                          std::size_t max_line = kMaxLineBytes)
        : on_line_(std::move(on_line)), max_line_(max_line) {}
    void feed(std::string_view bytes);
    void flush();

  private:
    void emit(std::string line);
    std::function<void(std::string)> on_line_;
    std::size_t max_line_;
    std::string pending_;
    bool dropping_ = false;  // past the cut of an overlong line, until its "\n"
};

// Reads two pipes with poll until both reach end of stream; the callbacks get each chunk
// as it arrives. Either fd may be -1.
void read_two(int out_fd, int err_fd, const std::function<void(std::string_view)>& on_out,
              const std::function<void(std::string_view)>& on_err);

struct Output {
    ExitStatus status;
    std::string out;
    std::string err;
};

// Runs to completion, capturing both streams (read with poll), and reaps the child.
std::expected<Output, std::string> run_capture(SpawnOptions options);

// Searches `name` in the PATH of `env` (or the app's PATH); nullopt when not found.
std::optional<fs::path> find_in_path(std::string_view name,
                                     const std::optional<Env>& env = std::nullopt);

// Starts a helper that nobody waits for (a browser opener): a thread reaps it.
std::expected<void, std::string> spawn_detached(SpawnOptions options);

// Reaps a detached child when it ends, on a thread of its own, once `first` (if any) has run
// there, e.g. a reader of the child's pipe; `then` (if any) runs there once it is reaped. When
// no thread can start, none runs: the child stays a zombie until the app exits, which is still
// better than killing it.
void reap_in_background(pid_t pid, std::move_only_function<void()> first = {},
                        std::move_only_function<void()> then = {});

}  // namespace zorvik
