/*
 * Starts dbus-daemon in the foreground with the test configuration, listening on a socket in
 * `dir`. The constructor returns only when the daemon is ready. Readiness is the first byte of the
 * address it prints on stdout, and poll caps the wait at ten seconds.
 */
#include "private_bus.hpp"

#include <poll.h>
#include <unistd.h>

#include <stdexcept>

namespace zorvik::test {

PrivateBus::PrivateBus(const std::filesystem::path& dir) {
    socket_ = dir / "bus";
    address_ = "unix:path=" + socket_.string();
    SpawnOptions o;
    o.argv = {"dbus-daemon",
              std::string("--config-file=") + ZORVIK_TEST_FIXTURES + "/session-bus.conf",
              "--address=" + address_, "--nofork", "--print-address=1"};
    o.err = Stdio::Null;
    auto child = spawn(o);
    if (!child) throw std::runtime_error("dbus-daemon: " + child.error());
    child_ = std::move(*child);
    // The daemon prints its address once it listens, and nothing when it fails.
    pollfd p{child_.stdout_fd().get(), POLLIN, 0};
    char c = 0;
    if (::poll(&p, 1, 10000) != 1 || ::read(p.fd, &c, 1) != 1)
        throw std::runtime_error("dbus-daemon did not start");
}

}  // namespace zorvik::test
