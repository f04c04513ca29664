// Typed descriptions of the command boundary: the shared types the commands mention (with their
// documentation, fields and variants) and one description per command built from the command
// table. The interface's TypeScript bindings are generated from these at build time; the
// application itself never reads them.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bindings/command_table.hpp"

namespace zorvik {

// Types are written in the vocabulary of CommandSpec: "nothing", "text", "boolean", "u8",
// "u16", "u32", "i32", "number", "bytes" (a byte string; `Uint8Array` in the page), "json",
// "list<T>", "nullable<T>" or the name of a named type.
struct FieldDescriptor {
    std::string_view name;
    std::string_view type;
    std::string_view doc;   // lines joined by "\n", each starting with a blank; may be empty
    bool optional = false;  // the key may be absent (as opposed to present and null)
};

enum class VariantPayload : std::uint8_t { None, Message, MaxBytes };

struct VariantDescriptor {
    std::string_view name;
    std::string_view doc;
    VariantPayload payload = VariantPayload::None;
};

enum class TypeShape : std::uint8_t {
    Record,      // an object with fields
    Choice,      // an error enum: {"type": variant, ...payload}
    TextChoice,  // a string that is one of the variant names
};

struct TypeDescriptor {
    std::string_view name;
    std::string_view doc;
    std::string_view location;  // "file:line:column" of the descriptor's definition
    TypeShape shape;
    std::span<const FieldDescriptor> fields;
    std::span<const VariantDescriptor> variants;
};

// Every named type, in a fixed order.
std::span<const TypeDescriptor> type_descriptors();
const TypeDescriptor* find_type(std::string_view name);

// Named types referenced by a type text ("list<nullable<Project>>" -> {"Project"}).
std::vector<std::string_view> named_types_in(std::string_view type);

// Collects named types once per name, in the order they are first referenced (a record's
// field types are added right after the record).
class TypeCollection {
  public:
    void add_referenced(std::string_view type);
    std::span<const TypeDescriptor* const> types() const { return types_; }

  private:
    std::vector<const TypeDescriptor*> types_;
};

struct ArgDescription {
    std::string name;  // snake_case
    std::string type;
};

struct ResultDescription {
    std::string success;
    std::string error;
};

struct CommandDescription {
    std::string name;
    std::string doc;
    bool asynchronous = true;
    std::vector<ArgDescription> args;
    std::optional<ResultDescription> result;  // none for quit_app
    std::optional<std::string> deprecation;
};

// The type text of a command argument.
std::string_view arg_type_name(ArgType type);

// How a JSON value the core sends departs from a described type: one line per fault, each
// starting with the path at which it occurs ("Project.port: not an unsigned number"); empty
// when it conforms.
std::vector<std::string> conform(std::string_view type, const nlohmann::json& value);

// The 41 descriptions in table order; every named type they reference is added to `types`.
std::vector<CommandDescription> command_type_metadata(TypeCollection& types);

}  // namespace zorvik
