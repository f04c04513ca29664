// Shared test fakes: a recording event sink, temporary app directories, settings, a clock.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bindings/dispatcher.hpp"
#include "types/context.hpp"

namespace zorvik::test {

struct RecordedEvent {
    std::string name;
    json payload;
};

class RecordingSink final : public EventSink {
  public:
    void emit(std::string_view event, const json& payload) override;
    std::vector<RecordedEvent> events() const;
    std::vector<RecordedEvent> named(std::string_view name) const;
    // Waits until `pred(events)` holds or the timeout passes; returns whether it held.
    bool wait_for(const std::function<bool(const std::vector<RecordedEvent>&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    void clear();

  private:
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<RecordedEvent> events_;
};

// A private temporary directory tree: data/, logs/, resources/, tmp/, home/. Removed at
// destruction. The resource directory points at the source tree unless changed.
class TempPaths final : public AppPaths {
  public:
    TempPaths();
    ~TempPaths() override;
    fs::path root() const { return root_; }
    fs::path data_dir() const override { return root_ / "data"; }
    fs::path log_dir() const override { return root_ / "logs"; }
    fs::path resource_dir() const override { return resources_; }
    fs::path temp_dir() const override { return root_ / "tmp"; }
    std::optional<fs::path> home_dir() const override { return home_; }
    void set_resource_dir(fs::path p) { resources_ = std::move(p); }
    void set_home(std::optional<fs::path> p) { home_ = std::move(p); }

  private:
    fs::path root_;
    fs::path resources_;
    std::optional<fs::path> home_;
};

class FakeSettings final : public Settings {
  public:
    FakeSettings();  // starts with the built-in defaults
    std::string get(std::string_view key) const override;
    void set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

class FakeClock final : public Clock {
  public:
    std::chrono::system_clock::time_point now() const override { return now_; }
    void set(std::chrono::system_clock::time_point t) { now_ = t; }

  private:
    std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

// Everything a command test needs in one place.
struct Harness {
    RecordingSink sink;
    TempPaths paths;
    FakeSettings settings;
    FakeClock clock;
    Context ctx{sink, paths, settings, clock};
};

// A byte argument (`write_pty`'s data): the bytes in Base64.
json bytes_arg(std::string_view bytes);

// A reply as the page reads it: the success value as JSON, prepared text parsed.
using PageReply = std::expected<json, json>;

// Calls a command through a dispatcher and waits for its reply: as the dispatcher answers it,
// and as the page reads it.
Reply call_reply(Dispatcher& d, std::string_view name, json args = json::object(),
                 std::chrono::milliseconds timeout = std::chrono::seconds(60));
PageReply call(Dispatcher& d, std::string_view name, json args = json::object(),
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// A port nothing listens on right now: the kernel's pick for a bind to port 0.
std::uint16_t free_port();

// The state letter of `pid` in /proc (R, S, Z, ...), or '\0' once it is reaped. A process that
// ends between the open and the read fails the read with ESRCH, which a stream would throw.
char process_state(pid_t pid);

// Reaped, or a zombie whose reaper has not run yet.
inline bool process_gone(pid_t pid) {
    char state = process_state(pid);
    return state == '\0' || state == 'Z' || state == 'X';
}

// Writes an executable shell script.
void write_script(const fs::path& path, const std::string& body);

}  // namespace zorvik::test
