// A session bus of our own for tests: dbus-daemon on a socket in a temporary directory. It
// starts no services on demand, so nothing of the host's session appears on it.
#pragma once

#include <filesystem>
#include <string>

#include "utils/process.hpp"

namespace zorvik::test {

class PrivateBus {
  public:
    explicit PrivateBus(const std::filesystem::path& dir);  // returns once the bus listens
    const std::string& address() const { return address_; }
    const std::filesystem::path& socket() const { return socket_; }

  private:
    std::filesystem::path socket_;
    std::string address_;
    Child child_;  // killed and reaped at destruction
};

}  // namespace zorvik::test
