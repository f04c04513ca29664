// Collects every log record (Info and above) while alive.
#pragma once

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "utils/log.hpp"

namespace zorvik::test {

// One captured record; the defaulted == lets tests compare whole vectors of them.
struct LogLine {
    std::string target;
    log::Level level;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

class LogCapture {
  public:
    using Record = LogLine;
    // Records can come from any thread, so each is added under mu_.
    LogCapture() {
        log::set_capture(
            [this](const std::string& target, log::Level level, const std::string& message) {
                std::lock_guard lock(mu_);
                lines_.push_back({target, level, message});
            });
    }
    // Clearing the hook stops the lambda that holds `this` from being called after destruction.
    ~LogCapture() { log::set_capture(nullptr); }
    // Copying is disabled because the installed hook points at this particular object.
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<LogLine> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::vector<LogLine> records() const { return lines(); }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : lines()) out.push_back(l.message);
        return out;
    }
    // Each query works on a snapshot copy; has() needs an exact match, while has_prefix() matches
    // only the start.
    bool has(log::Level level, std::string_view message) const {
        for (const auto& l : lines()) {
            if (l.level == level && l.message == message) return true;
        }
        return false;
    }
    bool has_prefix(log::Level level, std::string_view prefix) const {
        for (const auto& l : lines()) {
            if (l.level == level && l.message.starts_with(prefix)) return true;
        }
        return false;
    }
    void clear() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

  private:
    mutable std::mutex mu_;
    std::vector<LogLine> lines_;
};

}  // namespace zorvik::test
