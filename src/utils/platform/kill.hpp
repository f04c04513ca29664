// Process-kill helpers. Best effort: they never fail and never signal pid <= 1, a pid above
// the signed 32-bit range, the app itself or the app's own process group.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zorvik {

// Whether `pid` may be signalled at all by the helpers above.
bool may_signal(std::uint64_t pid);

// The descendants of `pid`, depth first in discovery order (children of the most recently
// found process first), from one scan of /proc.
std::vector<pid_t> find_descendants(pid_t pid);

// SIGKILL to the group -pid and to pid, then to each descendant's group and itself, in
// discovery order, root first.
void kill_process_tree(std::uint32_t pid);

// The processes holding a listening TCP socket on `port` (IPv4 or IPv6), in pid order.
std::vector<pid_t> find_port_listeners(std::uint16_t port);

// SIGKILL to every listener of `port` ("Killing stale process {} on port {}" at Warn), then
// waits (bounded, about 2 s) until the port has no listener.
void kill_process_on_port(std::uint16_t port);

// The same for every port of `ports` at once, from one read of the socket tables.
void kill_processes_on_ports(std::span<const std::uint16_t> ports);

// The current working directory of `pid`, empty when unreadable.
std::string process_cwd(pid_t pid);

}  // namespace zorvik
