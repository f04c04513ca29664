// One running copy per user: the first process holds a lock in a private runtime directory and
// listens on a Unix socket there; a later launch hands its arguments and working directory to
// it and ends. Nothing here touches the display or the log.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <variant>
#include <vector>

namespace zorvik {

namespace fs = std::filesystem;

struct SecondLaunch {
    std::vector<std::string> args;  // exactly as the second process received them
    std::string cwd;
};
using SecondLaunchHandler = std::function<void(SecondLaunch)>;

inline constexpr std::size_t MAX_HANDOVER_BYTES = 256 * 1024;

// `<base>/dev.zorvik.desktop` with base $XDG_RUNTIME_DIR, or `/tmp/dev.zorvik.desktop-<uid>`
// when that is unset or unusable; created 0700 and refused unless it is a real directory
// owned by this user.
std::expected<fs::path, std::string> instance_dir();
// The same checks for a given directory (created when missing).
std::expected<fs::path, std::string> prepare_private_dir(const fs::path& dir);

// The listening side, owned by the first instance for the life of the process.
class InstanceServer {
  public:
    ~InstanceServer();  // stops listening and removes the socket
    InstanceServer(const InstanceServer&) = delete;
    InstanceServer& operator=(const InstanceServer&) = delete;

    // Launches that arrive before a handler is set are kept (a few) and delivered by this call.
    // The handler runs on the listener thread.
    void set_handler(SecondLaunchHandler handler);

    struct Impl;
    explicit InstanceServer(std::unique_ptr<Impl> impl);

  private:
    std::unique_ptr<Impl> impl_;
};

struct HandedOver {};
using InstanceClaim = std::variant<std::unique_ptr<InstanceServer>, HandedOver>;

struct ClaimOptions {
    std::chrono::milliseconds handover_timeout{5000};  // the first instance may still be starting
    std::chrono::milliseconds read_timeout{2000};      // a silent client never stalls the listener
};

struct InstanceError {
    std::string message;
    bool other_instance_runs = false;  // it holds the lock but did not take the launch
};

// Becomes the first instance (the server) or hands `self` to the running one. An error means
// neither happened: the directory is unusable or the running instance did not answer.
std::expected<InstanceClaim, InstanceError> claim_instance(const fs::path& dir,
                                                           const SecondLaunch& self,
                                                           ClaimOptions options = {});

}  // namespace zorvik
