#include "private_bus.hpp"

#include <poll.h>
#include <unistd.h>

#include <fstream>
#include <stdexcept>

namespace zorvik::test {

PrivateBus::PrivateBus(const std::filesystem::path& dir) {
    socket_ = dir / "bus";
    address_ = "unix:path=" + socket_.string();
    const auto config = dir / "bus.conf";
    std::ofstream(config) << R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>)" + address_ + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
    SpawnOptions o;
    o.argv = {"dbus-daemon", "--config-file=" + config.string(), "--nofork", "--print-address=1"};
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
