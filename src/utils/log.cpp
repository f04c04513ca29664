/*
 * Sends each enabled record to standard output, an append-only log file and optional capture and
 * web-view sinks. All of this runs under one process-wide mutex in a State that is never
 * destroyed. init sets the options and opens the file. write formats the line, rotates the file
 * once it has passed max_file_bytes, and calls the web-view sink only after releasing the mutex.
 */
#include "utils/log.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <mutex>

#include "utils/fs_util.hpp"
#include "utils/name_table.hpp"

namespace zorvik::log {

namespace {

struct State {
    std::mutex mu;
    Options options;
    // -1 when there is no file target or it failed to open; write then skips the file.
    int fd = -1;
    // Bytes in the file. The count is seeded from fstat at open, so an existing file counts toward
    // the limit.
    std::uintmax_t size = 0;
    std::function<void(Level, const std::string&)> webview;
    std::function<void(const std::string&, Level, const std::string&)> capture;
};

constexpr NameTable<Level, 5> kLevelNames{{
    {Level::Error, "ERROR"},
    {Level::Warn, "WARN"},
    {Level::Info, "INFO"},
    {Level::Debug, "DEBUG"},
    {Level::Trace, "TRACE"},
}};
static_assert(names_unique(kLevelNames));

State& state() {
    static State* s = new State();  // outlives static destruction: logging may happen at exit
    return *s;
}

void open_file(State& s) {
    if (s.options.file.empty()) return;
    (void)create_private_dirs(s.options.file.parent_path());
    s.fd = ::open(s.options.file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    struct stat st {};
    s.size = (s.fd >= 0 && fstat(s.fd, &st) == 0) ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

}  // namespace

std::string_view level_name(Level level) { return to_name(kLevelNames, level); }

std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm tm{};
    // Broken down as UTC. tm_mon counts from 0 and tm_year from 1900, hence the adjustments below.
    gmtime_r(&t, &tm);
    return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}", tm.tm_year + 1900,
                       tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, target,
                       level_name(level), message);
}

void init(const Options& options) {
    State& s = state();
    std::lock_guard lock(s.mu);
    // Calling init again closes the current file before opening the one named in the new options.
    if (s.fd >= 0) ::close(s.fd);
    s.fd = -1;
    s.options = options;
    open_file(s);
}

void set_webview_sink(std::function<void(Level, const std::string&)> sink) {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.webview = std::move(sink);
}

void set_capture(std::function<void(const std::string&, Level, const std::string&)> capture) {
    State& s = state();
    std::lock_guard lock(s.mu);
    s.capture = std::move(capture);
}

// Error, Warn and Info are 1 to 3, so Debug and Trace are dropped.
bool enabled(Level level) { return level <= Level::Info; }

void write(std::string_view target, Level level, std::string_view message) {
    if (!enabled(level)) return;
    std::string line = format_line(std::chrono::system_clock::now(), target, level, message);
    State& s = state();
    std::function<void(Level, const std::string&)> webview;
    {
        std::lock_guard lock(s.mu);
        std::string with_newline = line + "\n";
        if (s.options.to_stdout) write_all(STDOUT_FILENO, with_newline);
        // The size check comes before the write, so a file can pass the limit by one line. With
        // max 40000 and size 39990, a 50-byte line makes 40040, and the next record removes the
        // file and starts a new one.
        if (s.fd >= 0) {
            // One file kept: a file past the limit is removed and begun again.
            if (s.size > s.options.max_file_bytes) {
                ::close(s.fd);
                ::unlink(s.options.file.c_str());
                open_file(s);
            }
            if (s.fd >= 0) {
                write_all(s.fd, with_newline);
                s.size += with_newline.size();
            }
        }
        // The capture sink runs with the mutex held and receives copies of target and message.
        if (s.capture) s.capture(std::string(target), level, std::string(message));
        // Copied so that the web-view sink runs after the lock is released. A sink that logged
        // would otherwise lock the non-recursive mutex again.
        webview = s.webview;
    }
    if (webview) webview(level, line);
}

// Example: a newline becomes the two characters \n and byte 0x01 becomes \x01. Bytes from 0x80 up
// pass unchanged, so UTF-8 text survives.
std::string escape_control(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else if (c == '\t')
            out += "\\t";
        else if (c < 0x20 || c == 0x7f)
            out += fmt::format("\\x{:02x}", c);
        else
            out.push_back(static_cast<char>(c));
    }
    return out;
}

}  // namespace zorvik::log
