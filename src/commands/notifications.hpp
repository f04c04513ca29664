// Native notifications through the session bus's org.freedesktop.Notifications service.
#pragma once

#include <expected>
#include <optional>
#include <string>

#include "types/context.hpp"

namespace zorvik {

// The session bus to use: DBUS_SESSION_BUS_ADDRESS, else $XDG_RUNTIME_DIR/bus when that socket
// exists; nullopt when there is none. Never falls back to autolaunching a bus.
std::optional<std::string> session_bus_address();

// Queues the notification for the background sender and returns at once; delivery failures
// (no bus, no service) are logged there and not reported.
void post_native_notification(std::optional<std::string> bus_address, const std::string& title,
                              const std::optional<std::string>& body);

std::expected<void, std::string> send_native_notification(const Context& ctx,
                                                          const std::string& title,
                                                          const std::optional<std::string>& body);

}  // namespace zorvik
