// The logging facade: "[YYYY-MM-DD][HH:MM:SS][target][LEVEL] message", UTC, Info and above,
// to standard output, the web view and the log file (40000 bytes, one file kept). Every record
// is written through at once, because every exit is an immediate _exit.
#pragma once

#include <fmt/format.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace zorvik::log {

enum class Level { Error = 1, Warn, Info, Debug, Trace };

std::string_view level_name(Level level);
std::string format_line(std::chrono::system_clock::time_point when, std::string_view target,
                        Level level, std::string_view message);

struct Options {
    std::filesystem::path file;  // empty: no file target
    std::uintmax_t max_file_bytes = 40000;
    bool to_stdout = true;
};

void init(const Options& options);
// The web-view target: receives (level, formatted line) for records at Info and above.
void set_webview_sink(std::function<void(Level, const std::string&)> sink);
// For tests: an extra sink that receives every record at Info and above.
void set_capture(
    std::function<void(const std::string& target, Level, const std::string& message)> capture);

bool enabled(Level level);
void write(std::string_view target, Level level, std::string_view message);

template <typename... A>
void error(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(target, Level::Error, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void warn(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(target, Level::Warn, fmt::format(f, std::forward<A>(a)...));
}
template <typename... A>
void info(std::string_view target, fmt::format_string<A...> f, A&&... a) {
    write(target, Level::Info, fmt::format(f, std::forward<A>(a)...));
}
// Below Info: dropped everywhere; kept so the call sites read as the design describes them.
template <typename... A>
void debug(std::string_view, fmt::format_string<A...>, A&&...) {}

// Escapes control characters so a logged value cannot forge log lines.
std::string escape_control(std::string_view text);

}  // namespace zorvik::log
