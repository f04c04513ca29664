// What the core needs of the outside world, as small interfaces that tests replace.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

using json = nlohmann::json;
namespace fs = std::filesystem;

// Pushes a named event to the interface. Thread-safe; never blocks on the page.
class EventSink {
  public:
    // Runs once the page has taken one emit_bytes' bytes, or once they can never reach it
    // (the view is gone). Any thread; must not block.
    using Taken = std::function<void()>;

    virtual ~EventSink() = default;
    virtual void emit(std::string_view event, const json& payload) = 0;

    // A stream of bytes under one event name (terminal output): listeners get them in order,
    // none lost, possibly coalesced with neighbouring calls into fewer, larger events. The
    // producer bounds what is in flight by waiting for `taken`. This default sends them as one
    // JSON array of numbers and counts them taken at once.
    // NOLINTNEXTLINE(performance-unnecessary-value-param): overriders keep `taken` for later
    virtual void emit_bytes(std::string_view event, std::string_view bytes, Taken taken) {
        json arr = json::array();
        auto& items = arr.get_ref<json::array_t&>();
        items.reserve(bytes.size());
        for (unsigned char b : bytes) items.emplace_back(json::number_unsigned_t{b});
        emit(event, arr);
        if (taken) taken();
    }
    // No more bytes follow under `event`: what nobody listens for may be let go.
    virtual void end_bytes(std::string_view /*event*/) {}
};

// Directories the application owns or reads. Each may be unavailable (nullopt + reason).
class AppPaths {
  public:
    virtual ~AppPaths() = default;
    virtual fs::path data_dir() const = 0;  // ${XDG_DATA_HOME:-~/.local/share}/dev.zorvik.desktop
    virtual fs::path log_dir()
        const = 0;  // ${XDG_STATE_HOME:-~/.local/state}/dev.zorvik.desktop/logs
    virtual fs::path resource_dir() const = 0;  // <exe>/../share/zorvik
    virtual fs::path temp_dir() const = 0;      // the system temporary directory
    // HOME when set and not empty, else the account's entry; nullopt when neither gives one.
    virtual std::optional<fs::path> home_dir() const = 0;
};

// Compiled-in settings (origins, hosts, identities). Keys are the settings' names, such as
// "SERVICE_BASE_URL". Unknown keys answer an empty text.
class Settings {
  public:
    virtual ~Settings() = default;
    virtual std::string get(std::string_view key) const = 0;
};

class Clock {
  public:
    virtual ~Clock() = default;
    virtual std::chrono::system_clock::time_point now() const = 0;
};

// Everything a command body may use. Owned by the app (or a test) for the life of the process.
struct Context {
    EventSink& events;
    const AppPaths& paths;
    const Settings& settings;
    const Clock& clock;
};

// ---- Production implementations -------------------------------------------------------------

// The XDG layout of the running user; `exe_dir` is the directory of the executable.
class XdgAppPaths final : public AppPaths {
  public:
    explicit XdgAppPaths(fs::path exe_dir);
    fs::path data_dir() const override;
    fs::path log_dir() const override;
    fs::path resource_dir() const override;
    fs::path temp_dir() const override;
    std::optional<fs::path> home_dir() const override;

  private:
    fs::path exe_dir_;
};

// The compiled-in defaults; each may be overridden by the environment variable
// ZORVIK_<KEY> (used by the end-to-end tests to point the app at loopback fakes).
class BuiltinSettings final : public Settings {
  public:
    BuiltinSettings();
    std::string get(std::string_view key) const override;
    void set(std::string key, std::string value) { values_[std::move(key)] = std::move(value); }
    static const std::map<std::string, std::string, std::less<>>& defaults();

  private:
    std::map<std::string, std::string, std::less<>> values_;
};

class SystemClock final : public Clock {
  public:
    std::chrono::system_clock::time_point now() const override {
        return std::chrono::system_clock::now();
    }
};

// HOME when set and not empty, else the home directory of the account; nullopt otherwise.
std::optional<fs::path> account_home_dir();

}  // namespace zorvik
