// JSON reading and writing rules shared by every stored file and payload.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace zorvik {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

// Compact or pretty (indent > 0) text; invalid UTF-8 is replaced, never thrown.
std::string dump_json(const json& value, int indent = -1);
std::string dump_json(const ordered_json& value, int indent = -1);

// Parses text, refusing a key given twice in one object. Error: the parser's message.
std::expected<json, std::string> parse_json_strict(std::string_view text);
std::expected<ordered_json, std::string> parse_ordered_json_strict(std::string_view text);

}  // namespace zorvik
