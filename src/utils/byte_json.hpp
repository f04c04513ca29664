// JSON text of event payloads, with a fast path for terminal output.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zorvik {

// The same text as dump_json. An array made only of unsigned numbers up to 255 (the bytes
// of a terminal read) is written from a table of the 256 number texts, a few times faster
// than the generic serializer; anything else goes through dump_json.
std::string dump_event_payload(const nlohmann::json& payload);

}  // namespace zorvik
