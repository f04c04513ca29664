// Shared set-up of the service tests: a harness pointed at a fake service, a dispatcher with
// the area's commands bound, captured log lines, and the session file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "service/fake_service.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"

namespace zorvik::test {

struct LogLine {
    std::string target;
    log::Level level;
    std::string message;
    bool operator==(const LogLine&) const = default;
};

// Captures every log record while alive.
class LogCapture {
  public:
    LogCapture() {
        log::set_capture(
            [this](const std::string& target, log::Level level, const std::string& message) {
                std::lock_guard lock(mu_);
                lines_.push_back({target, level, message});
            });
    }
    ~LogCapture() { log::set_capture(nullptr); }
    std::vector<LogLine> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& l : lines()) out.push_back(l.message);
        return out;
    }
    void clear() {
        std::lock_guard lock(mu_);
        lines_.clear();
    }

  private:
    mutable std::mutex mu_;
    std::vector<LogLine> lines_;
};

struct ServiceHarness {
    FakeService service;
    Harness h;
    TaskPool pool;
    Dispatcher d{h.ctx, pool};
    LogCapture logs;

    ServiceHarness() { h.settings.set("SERVICE_BASE_URL", service.base_url()); }
    fs::path auth_file() const { return h.paths.data_dir() / "auth.json"; }
    void write_auth(const std::string& text) const {
        auto written = write_file_atomic(auth_file(), temp_sibling(auth_file()), text, 0600);
        if (!written) throw std::runtime_error("cannot write auth.json: " + written.error().reason);
    }
    Reply call(std::string_view name, json args = json::object()) {
        return test::call(d, name, std::move(args));
    }
};

inline json error_of(std::string type, std::optional<std::string> message = std::nullopt) {
    json e{{"type", std::move(type)}};
    if (message) e["message"] = *message;
    return e;
}

}  // namespace zorvik::test
