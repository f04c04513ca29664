/*
 * Holds the static descriptions of every named type the command boundary mentions, and answers
 * three questions about type texts: which named types a text refers to, which descriptions a set
 * of texts pulls in, and whether a JSON value fits a text. find_type looks names up in kTypes.
 * TypeCollection::add_referenced walks a text's names and then each record's field types.
 * conform_into descends a value along the same grammar, and command_type_metadata feeds every
 * command's argument, result and error types into the caller's collection.
 */
#include "bindings/type_descriptors.hpp"

#include <algorithm>
#include <array>

#include "types/deploy.hpp"
#include "types/project.hpp"
#include "types/window_shortcut.hpp"

namespace zorvik {

namespace {

using json = nlohmann::json;

// Two levels are needed so that __LINE__ is expanded to its number before # turns it into a
// string; a single level would yield the text "__LINE__". Because ZORVIK_HERE is expanded inside
// kTypes, each entry records the line where it is written, with the column always given as 5.
#define ZORVIK_STR2(x) #x
#define ZORVIK_STR(x) ZORVIK_STR2(x)
// Where a descriptor is defined, as "file:line:column".
#define ZORVIK_HERE "src/bindings/type_descriptors.cpp:" ZORVIK_STR(__LINE__) ":5"

using F = FieldDescriptor;
using V = VariantDescriptor;
using P = VariantPayload;

// language is not optional, so its key must always be present but may hold null;
// last_active_project_id and onboarding_completed may be left out entirely, and when present must
// be a text and a boolean.
constexpr std::array<F, 4> kPreferencesFields{{
    {"theme", "text", "", false},
    {"language", "nullable<text>",
     " User's preferred language (e.g., \"en\", \"es\", \"de\")\n"
     " If None, uses system locale detection",
     false},
    {"last_active_project_id", "text", " Last active project ID to restore on startup", true},
    {"onboarding_completed", "boolean", " Whether the onboarding guide has been completed", true},
}};

// Variants with P::Message carry a message text and DataTooLarge carries max_bytes; render_type
// adds exactly those members to each arm of the generated union.
constexpr std::array<V, 5> kRecoveryVariants{{
    {"FileNotFound", " File does not exist (expected case, not a failure)", P::None},
    {"ValidationError", " Filename validation failed", P::Message},
    {"DataTooLarge", " Data exceeds size limit", P::MaxBytes},
    {"IoError", " File system read/write error", P::Message},
    {"ParseError", " JSON serialization/deserialization error", P::Message},
}};

// A text choice's variants: the names of an enum's table.
template <typename E, std::size_t N>
constexpr std::array<V, N> text_choices(const NameTable<E, N>& table) {
    std::array<V, N> out{};
    for (std::size_t i = 0; i < N; ++i) out[i] = {table[i].name, "", P::None};
    return out;
}

// Being constexpr, these arrays are built at compile time from the enums' name tables, so a name
// added to a table reaches the bindings and conform without editing this file.
constexpr auto kAgentTemplates = text_choices(kAgentTemplateNames);
constexpr auto kDeployKinds = text_choices(kDeployKindNames);
constexpr auto kWindowShortcuts = text_choices(kWindowShortcutNames);

// A project may lack the keys deployed_slug, deployed_kind and template_version, while
// go_server_pid must always be present, possibly as null.
constexpr std::array<F, 11> kProjectFields{{
    {"id", "text", "", false},
    {"name", "text", "", false},
    {"slug", "text", "", false},
    {"path", "text", "", false},
    {"port", "u16", "", false},
    {"template", "AgentTemplate", "", false},
    {"go_server_pid", "nullable<u32>", "", false},
    {"deployed_slug", "text",
     " Slug of the deployed workspace on the zorvik service.\n"
     " Set after first successful deploy.",
     true},
    {"deployed_kind", "DeployKind",
     " How deployed_slug was made. None = linked before the kind was recorded.", true},
    {"template_version", "u32",
     " Template version this project was last synced to. None = pre-versioning (v0).", true},
    {"created_at", "text", "", false},
}};

constexpr std::array<F, 2> kStartServerFields{{
    {"pid", "u32", "", false},
    {"template_updated_to", "nullable<u32>",
     " If the template was updated, this is the new version number.", false},
}};

constexpr auto kLiveReloadOffReasons = text_choices(kLiveReloadOffNames);

constexpr std::array<F, 3> kLiveReloadOffFields{{
    {"project_id", "text", "", false},
    {"pid", "u32", " The server started without live reload", false},
    {"reason", "LiveReloadOffReason", "", false},
}};

constexpr std::array<V, 7> kProjectVariants{{
    {"IoError", "", P::Message},
    {"NotFound", "", P::Message},
    {"AlreadyExists", "", P::Message},
    {"ProcessError", "", P::Message},
    {"ValidationError", "", P::Message},
    {"SetupError", "", P::Message},
    {"NetworkError", "", P::Message},
}};

constexpr std::array<F, 4> kAuthUserFields{{
    {"id", "text", "", false},
    {"name", "text", "", false},
    {"email", "text", "", false},
    {"image", "nullable<text>", "", false},
}};

constexpr std::array<F, 3> kAuthStateFields{{
    {"token", "text", "", false},
    {"expiresAt", "text", "", false},
    {"user", "AuthUser", "", false},
}};

constexpr std::array<V, 5> kAuthVariants{{
    {"NotAuthenticated", "", P::None},
    {"TokenExpired", "", P::None},
    {"NetworkError", "", P::Message},
    {"IoError", "", P::Message},
    {"ExchangeFailed", "", P::Message},
}};

constexpr std::array<V, 5> kDeployVariants{{
    {"NotAuthenticated", "", P::None},
    {"NetworkError", "", P::Message},
    {"SlugTaken", "", P::Message},
    {"AppNotFound", "", P::Message},
    {"ServerError", "", P::Message},
}};

constexpr std::array<F, 2> kDeployStartFields{{
    {"job_id", "text", "", false},
    {"slug", "text", "", false},
}};

constexpr std::array<F, 11> kWorkspaceFields{{
    {"id", "text", "", false},
    {"name", "text", "", false},
    {"slug", "text", "", false},
    {"machineState", "text", "", false},
    {"region", "text", "", false},
    {"template", "text", "", false},
    {"errorMessage", "nullable<text>", "", true},
    {"suspendedAt", "nullable<text>", "", true},
    {"suspendReason", "nullable<text>", "", true},
    {"createdAt", "text", "", false},
    {"updatedAt", "text", "", false},
}};

constexpr std::array<V, 4> kWorkspaceVariants{{
    {"NotAuthenticated", "", P::None},
    {"NetworkError", "", P::Message},
    {"NotFound", "", P::None},
    {"ServerError", "", P::Message},
}};

constexpr std::array<V, 3> kChatVariants{{
    {"NotInstalled", "", P::Message},
    {"ProcessError", "", P::Message},
    {"NotFound", "", P::Message},
}};

constexpr std::array<F, 4> kSetupProgressFields{{
    {"step", "text", "", false},
    {"progress", "number", " Fraction of the run done, from 0 to 1", false},
    {"total_steps", "u32", "", false},
    {"current_step", "u32", "", false},
}};

constexpr std::array<F, 2> kChatLineFields{{
    {"session_id", "text", "", false},
    {"line", "text", "", false},
}};

constexpr std::array<F, 2> kChatDoneFields{{
    {"session_id", "text", "", false},
    {"exit_code", "i32", " The agent's exit status; -1 when it did not exit normally", false},
}};

constexpr std::array<F, 2> kDeployLogFields{{
    {"job_id", "text", "", false},
    {"line", "text", "", false},
}};

constexpr std::array<F, 5> kDeployStatusFields{{
    {"job_id", "text", "", false},
    {"project_id", "text", "", false},
    {"slug", "text", "", false},
    {"status", "DeployStatus", "", false},
    {"error", "nullable<text>", "", false},
}};

constexpr auto kDeployStatuses = text_choices(kDeployStatusNames);

// conform only bounds level as a u8 (0 to 255); the range 1 to 5 is stated in the documentation
// alone.
constexpr std::array<F, 2> kLogRecordFields{{
    {"level", "u8", " 1 (trace) to 5 (error)", false},
    {"message", "text", " The whole log line", false},
}};

// Shared empty spans for records without variants and choices without fields; loops over them do
// nothing.
constexpr std::span<const F> no_fields{};
constexpr std::span<const V> no_variants{};
constexpr TypeShape record = TypeShape::Record;
constexpr TypeShape choice = TypeShape::Choice;

// This order is what type_descriptors exposes and find_type searches; the generated file instead
// lists types in the order a TypeCollection first meets them. The spans point at the constant
// arrays above, which live for the whole program.
const std::array<TypeDescriptor, 25> kTypes{{
    {"AppPreferences",
     " Application preferences that persist to disk.\n"
     " Only contains settings that should be saved between sessions.",
     ZORVIK_HERE, record, kPreferencesFields, no_variants},
    {"RecoveryError", " Error types for recovery operations (typed for frontend matching)",
     ZORVIK_HERE, choice, no_fields, kRecoveryVariants},
    {"AgentTemplate", " AI agent template for a project.", ZORVIK_HERE, TypeShape::TextChoice,
     no_fields, kAgentTemplates},
    {"DeployKind",
     " Where a project was deployed: a managed site of the zorvik service, or an app in the"
     " user's own Fly.io account.",
     ZORVIK_HERE, TypeShape::TextChoice, no_fields, kDeployKinds},
    {"Project", " A project managed by the desktop app.", ZORVIK_HERE, record, kProjectFields,
     no_variants},
    {"StartServerResult", " Result of starting the Go server, including template sync info.",
     ZORVIK_HERE, record, kStartServerFields, no_variants},
    {"LiveReloadOff", " Payload of \"live-reload-off\".", ZORVIK_HERE, record, kLiveReloadOffFields,
     no_variants},
    {"LiveReloadOffReason",
     " Why a server runs without live reload: the project has no .air.toml, or the live-reload\n"
     " tool could not be fetched or started (offline, or a Go too old for it).",
     ZORVIK_HERE, TypeShape::TextChoice, no_fields, kLiveReloadOffReasons},
    {"ProjectError", " Error types for project operations.", ZORVIK_HERE, choice, no_fields,
     kProjectVariants},
    {"AuthUser", " The signed-in user as the zorvik service describes them.", ZORVIK_HERE, record,
     kAuthUserFields, no_variants},
    {"AuthState", " Authentication state persisted to auth.json.", ZORVIK_HERE, record,
     kAuthStateFields, no_variants},
    {"AuthError", " Error types for authentication operations.", ZORVIK_HERE, choice, no_fields,
     kAuthVariants},
    {"DeployError", " Error types for deploy operations.", ZORVIK_HERE, choice, no_fields,
     kDeployVariants},
    {"DeployStartResult", " Returned immediately by deploy_project when the job starts.",
     ZORVIK_HERE, record, kDeployStartFields, no_variants},
    {"Workspace", " A cloud workspace of the signed-in user, as the zorvik service lists it.",
     ZORVIK_HERE, record, kWorkspaceFields, no_variants},
    {"WorkspaceError", " Error types for workspace operations.", ZORVIK_HERE, choice, no_fields,
     kWorkspaceVariants},
    {"ChatError", " Error types for chat operations.", ZORVIK_HERE, choice, no_fields,
     kChatVariants},
    {"SetupProgress", " Payload of \"setup-progress\".", ZORVIK_HERE, record, kSetupProgressFields,
     no_variants},
    {"ChatLine", " Payload of \"chat-event-{}\" and \"chat-error-{}\".", ZORVIK_HERE, record,
     kChatLineFields, no_variants},
    {"ChatDone", " Payload of \"chat-done-{}\".", ZORVIK_HERE, record, kChatDoneFields,
     no_variants},
    {"DeployLogLine", " Payload of \"deploy-log\".", ZORVIK_HERE, record, kDeployLogFields,
     no_variants},
    {"DeployStatus", " The state of a deploy job.", ZORVIK_HERE, TypeShape::TextChoice, no_fields,
     kDeployStatuses},
    {"DeployStatusUpdate", " Payload of \"deploy-status\".", ZORVIK_HERE, record,
     kDeployStatusFields, no_variants},
    {"LogRecord", " Payload of \"log://log\".", ZORVIK_HERE, record, kLogRecordFields, no_variants},
    {"WindowShortcut", " Payload of \"window://shortcut\": the action of a window shortcut.",
     ZORVIK_HERE, TypeShape::TextChoice, no_fields, kWindowShortcuts},
}};

#undef ZORVIK_HERE
#undef ZORVIK_STR
#undef ZORVIK_STR2

// ASCII letters, digits and underscore only; every other character, such as '<', '>' or a blank,
// separates words in named_types_in.
bool is_identifier_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// list and nullable are included so that the wrapper words of a type text are never taken for
// named types.
bool is_builtin(std::string_view word) {
    static constexpr std::array<std::string_view, 12> kBuiltins{
        "nothing", "text",   "boolean", "u8",   "u16",  "u32",
        "i32",     "number", "bytes",   "json", "list", "nullable"};
    return std::ranges::find(kBuiltins, word) != kBuiltins.end();
}

}  // namespace

std::span<const TypeDescriptor> type_descriptors() { return kTypes; }

// Linear search by exact name; returns nullptr for builtins and for any name without a descriptor.
const TypeDescriptor* find_type(std::string_view name) {
    for (const auto& t : kTypes) {
        if (t.name == name) return &t;
    }
    return nullptr;
}

// Example: "list<nullable<Project>>" splits into list, nullable and Project, and only Project is
// kept. Repeats are kept each time, and the views point into `type`, so that text must outlive the
// result.
std::vector<std::string_view> named_types_in(std::string_view type) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < type.size()) {
        if (!is_identifier_char(type[i])) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < type.size() && is_identifier_char(type[j])) ++j;
        auto word = type.substr(i, j - i);
        if (!is_builtin(word)) out.push_back(word);
        i = j;
    }
    return out;
}

// Example: "AuthState" pushes AuthState, then walks its fields; text is a builtin and AuthUser is
// new, so AuthUser follows right after. Variants are not walked, since they carry no type text.
void TypeCollection::add_referenced(std::string_view type) {
    for (auto name : named_types_in(type)) {
        const TypeDescriptor* t = find_type(name);
        // Names without a descriptor, such as base64, are dropped silently. Pushing before
        // recursing means a record that refers back to itself is found already collected, so the
        // recursion ends.
        if (t == nullptr || std::ranges::find(types_, t) != types_.end()) continue;
        types_.push_back(t);
        for (const auto& f : t->fields) add_referenced(f.type);
    }
}

namespace {

bool non_negative_integer(const json& v) {
    return v.is_number_unsigned() || (v.is_number_integer() && v.get<std::int64_t>() >= 0);
}

// Appends to `faults` instead of stopping at the first one, so a record reports every bad field;
// `at` is the path so far, extended with ".field" or "[index]" at each step.
void conform_into(std::string_view type, const json& value, const std::string& at,
                  std::vector<std::string>& faults) {
    auto fault = [&](std::string_view what) { faults.push_back(at + ": " + std::string(what)); };
    // Strips the nine characters of "nullable<" and the closing '>'; a null satisfies any nullable
    // type, anything else must satisfy the inner one.
    if (type.starts_with("nullable<")) {
        if (!value.is_null()) conform_into(type.substr(9, type.size() - 10), value, at, faults);
        return;
    }
    // Strips "list<" and the closing '>', then checks each element with "[i]" appended to the
    // path; an empty array conforms.
    if (type.starts_with("list<")) {
        if (!value.is_array()) return fault("not a list");
        for (std::size_t i = 0; i < value.size(); ++i)
            conform_into(type.substr(5, type.size() - 6), value[i],
                         at + "[" + std::to_string(i) + "]", faults);
        return;
    }
    // Bytes arrive as an array of numbers, so each element must be an integer from 0 to 255.
    if (type == "bytes") return conform_into("list<u8>", value, at, faults);
    if (type == "nothing") {
        if (!value.is_null()) fault("not null");
        return;
    }
    if (type == "json") return;
    if (type == "text") {
        if (!value.is_string()) fault("not a text");
        return;
    }
    if (type == "boolean") {
        if (!value.is_boolean()) fault("not a boolean");
        return;
    }
    // Example: 300 as a u8 exceeds 0xFF and faults; -1 fails non_negative_integer first, so the
    // short-circuit keeps get<std::uint64_t> from ever seeing a negative value.
    if (type == "u8" || type == "u16" || type == "u32") {
        const std::uint64_t max = type == "u8" ? 0xFF : type == "u16" ? 0xFFFF : 0xFFFFFFFFull;
        if (!non_negative_integer(value) || value.get<std::uint64_t>() > max)
            fault("not an unsigned number");
        return;
    }
    if (type == "i32") {
        if (!value.is_number_integer()) fault("not an integer");
        return;
    }
    if (type == "number") {
        if (!value.is_number()) fault("not a number");
        return;
    }
    // Anything that is not a builtin must name a descriptor, so a misspelt type text shows up as
    // an "unknown type" fault.
    const auto* t = find_type(type);
    if (t == nullptr) return fault("unknown type " + std::string(type));
    // A text choice must be a string exactly equal to one of the variant names, so case matters.
    if (t->shape == TypeShape::TextChoice) {
        const bool known =
            value.is_string() && std::ranges::any_of(t->variants, [&](const auto& v) {
                return v.name == value.get<std::string>();
            });
        if (!known) fault("not one of the choices of " + std::string(type));
        return;
    }
    if (!value.is_object()) return fault("not an object");
    // A choice is an object whose "type" key names one of the variants; only that key is examined
    // here, not payload members such as message.
    if (t->shape == TypeShape::Choice) {
        auto kind = value.find("type");
        if (kind == value.end() || !kind->is_string()) return fault("no variant type");
        auto v = std::ranges::find(t->variants, kind->get<std::string>(), &VariantDescriptor::name);
        if (v == t->variants.end()) fault("not a variant of " + std::string(type));
        return;
    }
    // Every key of the object must be a described field, so one extra key is a fault even when all
    // described fields conform.
    for (const auto& [key, member] : value.items()) {
        if (std::ranges::find(t->fields, key, &FieldDescriptor::name) == t->fields.end())
            fault("undescribed key " + key);
    }
    // An optional field may be absent, but when present it is checked like any other, so a
    // non-nullable field present as null faults, e.g. "not a text".
    for (const auto& f : t->fields) {
        if (!value.contains(f.name)) {
            if (!f.optional) fault("missing required key " + std::string(f.name));
            continue;
        }
        conform_into(f.type, value.at(f.name), at + "." + std::string(f.name), faults);
    }
}

}  // namespace

// The path starts at the type text itself, so a nested fault reads like "AuthState.user.email: not
// a text".
std::vector<std::string> conform(std::string_view type, const json& value) {
    std::vector<std::string> faults;
    conform_into(type, value, std::string(type), faults);
    return faults;
}

// Bytes arguments map to "base64" because they cross as text, which ts_type renders as string;
// OptText maps to nullable<text>, so the default of null that render_command gives a left-out
// trailing argument fits its type.
std::string_view arg_type_name(ArgType type) {
    switch (type) {
        case ArgType::Text:
            return "text";
        case ArgType::Bool:
            return "boolean";
        case ArgType::U16:
            return "u16";
        case ArgType::U32:
            return "u32";
        case ArgType::Bytes:
            return "base64";
        case ArgType::Json:
            return "json";
        case ArgType::OptText:
            return "nullable<text>";
        case ArgType::Preferences:
            return "AppPreferences";
        case ArgType::AgentTemplate:
            return "AgentTemplate";
    }
    // Reached only for a value outside the listed enumerators; json is the type text that accepts
    // anything.
    return "json";
}

// render_typescript_bindings ignores the returned descriptions and keeps only what this adds to
// `types`, so the order of the command table decides the order of the generated types.
std::vector<CommandDescription> command_type_metadata(TypeCollection& types) {
    std::vector<CommandDescription> out;
    out.reserve(command_table().size());
    for (const auto& spec : command_table()) {
        CommandDescription d;
        d.name = spec.name;
        d.doc = spec.doc;
        d.asynchronous = spec.mode == RunMode::Task;
        for (const auto& a : spec.args) {
            d.args.push_back({std::string(a.name), std::string(arg_type_name(a.type))});
            types.add_referenced(arg_type_name(a.type));
        }
        // A command with an empty result gets no result description and contributes neither a
        // result nor an error type.
        if (!spec.result.empty()) {
            d.result = ResultDescription{std::string(spec.result), std::string(spec.error)};
            types.add_referenced(spec.result);
            types.add_referenced(spec.error);
        }
        out.push_back(std::move(d));
    }
    return out;
}

}  // namespace zorvik
