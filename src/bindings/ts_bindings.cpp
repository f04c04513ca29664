#include "bindings/ts_bindings.hpp"

#include <fmt/format.h>

#include <fstream>

#include "bindings/command_table.hpp"
#include "bindings/type_descriptors.hpp"

namespace zorvik {

namespace {

bool strip_wrapper(std::string_view type, std::string_view prefix, std::string_view& inner) {
    if (type.size() > prefix.size() + 1 && type.starts_with(prefix) && type.back() == '>') {
        inner = type.substr(prefix.size(), type.size() - prefix.size() - 1);
        return true;
    }
    return false;
}

std::string ts_type(std::string_view type) {
    std::string_view inner;
    if (strip_wrapper(type, "list<", inner)) {
        std::string element = ts_type(inner);
        if (element.find(' ') != std::string::npos) element = "(" + element + ")";
        return element + "[]";
    }
    if (strip_wrapper(type, "nullable<", inner)) return ts_type(inner) + " | null";
    if (type == "nothing") return "null";
    if (type == "text" || type == "base64") return "string";
    if (type == "boolean") return "boolean";
    if (type == "u8" || type == "u16" || type == "u32" || type == "i32" || type == "number")
        return "number";
    if (type == "bytes") return "Uint8Array";
    if (type == "json") return "JsonValue";
    return std::string(type);
}

// "WindowShortcut" -> "WINDOW_SHORTCUT".
std::string upper_snake(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        if (c >= 'A' && c <= 'Z' && !out.empty()) out.push_back('_');
        out.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
    }
    return out;
}

// The variants' names in double quotes, joined by `separator`.
std::string quoted_names(std::span<const VariantDescriptor> variants, std::string_view separator) {
    std::string out;
    for (const auto& v : variants) {
        if (!out.empty()) out += separator;
        out += fmt::format("\"{}\"", v.name);
    }
    return out;
}

// A JSDoc block from documentation lines (each already starting with a blank).
void doc_comment(std::string& out, std::string_view doc, std::string_view indent) {
    if (doc.empty()) return;
    out += fmt::format("{}/**\n", indent);
    std::size_t start = 0;
    while (start <= doc.size()) {
        std::size_t end = doc.find('\n', start);
        if (end == std::string_view::npos) end = doc.size();
        std::string line(doc.substr(start, end - start));
        for (std::size_t p = line.find("*/"); p != std::string::npos; p = line.find("*/", p + 2)) {
            line.replace(p, 2, "*\\/");
        }
        out += fmt::format("{} *{}\n", indent, line);
        start = end + 1;
    }
    out += fmt::format("{} */\n", indent);
}

void render_command(std::string& out, const CommandSpec& spec) {
    const std::string method = camel_case(spec.name);
    std::string params;
    std::string keys;
    // Trailing nullable arguments may be left out and are then sent as null.
    std::size_t required = spec.args.size();
    while (required > 0 && spec.args[required - 1].type == ArgType::OptText) --required;
    for (std::size_t i = 0; i < spec.args.size(); ++i) {
        const auto& a = spec.args[i];
        if (i > 0) {
            params += ", ";
            keys += ", ";
        }
        const std::string type = ts_type(arg_type_name(a.type));
        params += i < required ? fmt::format("{}: {}", a.key, type)
                               : fmt::format("{}: {} = null", a.key, type);
        keys += a.key;
    }
    const std::string arg_object = keys.empty() ? "{}" : fmt::format("{{ {} }}", keys);

    doc_comment(out, spec.doc, "  ");
    if (spec.result.empty()) {
        out += fmt::format("  async {}({}): Promise<void> {{\n", method, params);
        out += fmt::format("    await invoke(\"{}\", {});\n", spec.name, arg_object);
    } else {
        out += fmt::format("  async {}({}): Promise<Result<{}, {}>> {{\n", method, params,
                           ts_type(spec.result), ts_type(spec.error));
        out += fmt::format("    return wrap(\"{}\", {});\n", spec.name, arg_object);
    }
    out += "  },\n";
}

void render_event(std::string& out, const EventSpec& spec) {
    const std::string payload = ts_type(spec.payload);
    // A byte stream waits for a promise its handler returns (the terminal's parse paces it).
    const std::string returns = spec.payload == "bytes" ? "void | Promise<unknown>" : "void";
    const std::string handler = spec.payload == "nothing"
                                    ? "() => void"
                                    : fmt::format("(payload: {}) => {}", payload, returns);
    const std::string call =
        spec.payload == "nothing" ? "() => handler()" : "({ payload }) => handler(payload)";
    doc_comment(out, spec.doc, "  ");
    if (spec.key.empty()) {
        out += fmt::format("  {}(handler: {}): Promise<Unlisten> {{\n", spec.helper, handler);
        out += fmt::format("    return listen<{}>(\"{}\", {});\n", payload, spec.name, call);
    } else {
        out += fmt::format("  {}({}: string, handler: {}): Promise<Unlisten> {{\n", spec.helper,
                           spec.key, handler);
        out += fmt::format("    return listen<{}>(`{}${{{}}}`, {});\n", payload, spec.name,
                           spec.key, call);
    }
    out += "  },\n";
}

void render_type(std::string& out, const TypeDescriptor& t) {
    doc_comment(out, t.doc, "");
    switch (t.shape) {
        case TypeShape::Record:
            out += fmt::format("export type {} = {{\n", t.name);
            for (const auto& f : t.fields) {
                doc_comment(out, f.doc, "  ");
                out += fmt::format("  {}{}: {};\n", f.name, f.optional ? "?" : "", ts_type(f.type));
            }
            out += "};\n";
            break;
        case TypeShape::Choice:
            out += fmt::format("export type {} =\n", t.name);
            for (std::size_t i = 0; i < t.variants.size(); ++i) {
                const auto& v = t.variants[i];
                doc_comment(out, v.doc, "  ");
                std::string payload;
                if (v.payload == VariantPayload::Message) payload = "; message: string";
                if (v.payload == VariantPayload::MaxBytes) payload = "; max_bytes: number";
                out += fmt::format("  | {{ type: \"{}\"{} }}{}\n", v.name, payload,
                                   i + 1 == t.variants.size() ? ";" : "");
            }
            break;
        case TypeShape::TextChoice: {
            out += fmt::format("export type {} = {};\n", t.name, quoted_names(t.variants, " | "));
            // The same names at run time, for checking a value that arrives untyped.
            out += fmt::format("export const {}_NAMES: readonly {}[] = [{}];\n",
                               upper_snake(t.name), t.name, quoted_names(t.variants, ", "));
            break;
        }
    }
}

constexpr std::string_view kPrelude =
    R"(// Generated by zorvik_gen_bindings from the command table; do not edit by hand.
// Regenerate with `cmake --build <build dir> --target bindings`.

import { invoke, type Unlisten } from "./transport/bridge";
import { listen } from "./transport/events";

/** The answer of every command binding except `quitApp`. */
export type Result<T, E> = { status: "ok"; data: T } | { status: "error"; error: E };

/** Any JSON value. */
export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

async function wrap<T, E>(command: string, args: Record<string, unknown>): Promise<Result<T, E>> {
  try {
    return { status: "ok", data: (await invoke(command, args)) as T };
  } catch (e) {
    // A fault of the call machinery is not a command error: the caller sees it as thrown.
    if (e instanceof Error) throw e;
    return { status: "error", error: e as E };
  }
}

export const commands = {
)";

}  // namespace

std::string render_typescript_bindings() {
    std::string out(kPrelude);
    for (const auto& spec : command_table()) render_command(out, spec);
    out += "};\n";

    out +=
        "\n/** One listener helper per event the core and the shell emit. */\nexport const events "
        "= {\n";
    for (const auto& spec : event_table()) render_event(out, spec);
    out += "};\n";

    TypeCollection types;
    (void)command_type_metadata(types);
    for (const auto& spec : event_table()) types.add_referenced(spec.payload);
    for (const TypeDescriptor* t : types.types()) {
        out += "\n";
        render_type(out, *t);
    }
    return out;
}

namespace {

std::expected<void, std::string> write_text(const std::filesystem::path& path,
                                            const std::string& text) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    if (!file) return std::unexpected(fmt::format("cannot open {} for writing", path.string()));
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.flush();
    if (!file) return std::unexpected(fmt::format("cannot write {}", path.string()));
    return {};
}

}  // namespace

std::expected<void, std::string> write_typescript_bindings(const std::filesystem::path& path) {
    return write_text(path, render_typescript_bindings());
}

std::string render_command_index() {
    std::string out =
        "# Command areas\n\n"
        "Each command is bound beside its body, in the file below (generated by "
        "`zorvik_gen_bindings`\n"
        "from the command table; regenerate with `cmake --build <build dir> --target "
        "bindings`).\n\n"
        "| command | file |\n|---|---|\n";
    for (const CommandSpec& c : command_table())
        out += fmt::format("| `{}` | `{}` |\n", c.name, c.file);
    return out;
}

std::expected<void, std::string> write_command_index(const std::filesystem::path& path) {
    return write_text(path, render_command_index());
}

}  // namespace zorvik
