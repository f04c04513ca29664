// The one table of the 41 commands: names, arguments, result and error types, run mode and
// documentation. Argument decoding and the interface's typed bindings are both driven by it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace zorvik {

enum class ArgType : std::uint8_t {
    Text,           // JSON string
    Bool,           // JSON boolean
    U16,            // JSON number 0..65535
    U32,            // JSON number 0..4294967295
    Bytes,          // JSON string: the bytes in standard Base64
    Json,           // any JSON value, passed through (null included, the key required)
    OptText,        // string, null or absent
    Preferences,    // AppPreferences record
    AgentTemplate,  // "claude" | "codex" | "gemini"
};

enum class RunMode : std::uint8_t { AtOnce, Task };

struct ArgSpec {
    std::string_view name;  // snake_case parameter name
    std::string_view key;   // camelCase JSON key
    ArgType type;
};

// Types in the descriptions' vocabulary: "nothing", "text", "boolean", "u8", "u16", "u32",
// "json", "list<T>", "nullable<T>" or the name of a shared type.
struct CommandSpec {
    std::string_view name;
    std::string_view file;  // the file in src/commands that binds it, beside its body
    RunMode mode;
    std::span<const ArgSpec> args;
    std::string_view result;  // empty for quit_app, which declares no result
    std::string_view error;   // "text" for a plain message; empty for quit_app
    std::string_view doc;     // documentation lines joined by "\n"
};

std::span<const CommandSpec> command_table();
const CommandSpec* find_command(std::string_view name);

// An event the core or the shell emits to the page. A family (`key` not empty) has one name per
// session: `name` is its prefix and the session's id follows it.
struct EventSpec {
    std::string_view name;     // the whole name, or a family's prefix ("pty-output-")
    std::string_view key;      // camelCase id of a family ("ptyId"); empty for a single name
    std::string_view helper;   // the interface's listener helper ("onPtyOutput")
    std::string_view payload;  // type in the descriptions' vocabulary
    std::string_view doc;      // documentation lines joined by "\n"
};

std::span<const EventSpec> event_table();
// The entry an emitted name belongs to: an exact name, or a family prefix followed by an id.
const EventSpec* find_event(std::string_view emitted);

// snake_case -> camelCase (`is_first_turn` -> `isFirstTurn`).
std::string camel_case(std::string_view snake);

}  // namespace zorvik
