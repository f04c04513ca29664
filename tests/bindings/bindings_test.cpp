// The committed interface bindings must match what the generator produces from the command
// table, and the descriptions must state the boundary's facts the interface relies on.
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "bindings/command_table.hpp"
#include "bindings/ts_bindings.hpp"
#include "bindings/type_descriptors.hpp"
#include "support/support.hpp"
#include "types/auth.hpp"
#include "types/deploy.hpp"
#include "types/errors.hpp"
#include "types/preferences.hpp"
#include "types/project.hpp"
#include "types/workspace.hpp"
#include "utils/fs_util.hpp"

namespace zorvik {
namespace {

TEST(Bindings, CommittedFileMatchesGenerator) {
    test::TempPaths paths;
    const fs::path out = paths.temp_dir() / "bindings.ts";
    fs::create_directories(out.parent_path());
    // The writer's result is asserted before reading back, so a failed write stops the test here
    // instead of surfacing later as a missing or stale file.
    ASSERT_TRUE(write_typescript_bindings(out).has_value());

    auto fresh = read_file(out);
    auto committed = read_file(fs::path(ZORVIK_SOURCE_DIR) / "ui" / "src" / "bindings.ts");
    ASSERT_TRUE(fresh.has_value());
    ASSERT_TRUE(committed.has_value()) << "ui/src/bindings.ts is missing";
    // The comparison is byte for byte, so whitespace or line-ending differences also fail.
    // Wrapping the comparison in EXPECT_TRUE keeps gtest from printing both whole files and shows
    // only the rebuild hint.
    EXPECT_TRUE(*fresh == *committed)
        << "ui/src/bindings.ts is out of date: rebuild the `bindings` target and commit the result";
}

// The command index is rendered in memory and compared with the committed README, with no
// temporary file involved.
TEST(Bindings, CommittedCommandIndexMatchesGenerator) {
    auto committed = read_file(fs::path(ZORVIK_SOURCE_DIR) / "src" / "commands" / "README.md");
    ASSERT_TRUE(committed.has_value()) << "src/commands/README.md is missing";
    EXPECT_TRUE(*committed == render_command_index())
        << "src/commands/README.md is out of date: rebuild the `bindings` target and commit the "
           "result";
}

// For each table entry, the source file it names under src/commands must contain the command bound
// by name. For "write_pty" the needles are `bind("write_pty"` and `bind_split("write_pty"`, with
// no space allowed between the parenthesis and the quote.
TEST(Bindings, EachCommandIsBoundInTheFileTheIndexNames) {
    for (const auto& spec : command_table()) {
        auto text = read_file(fs::path(ZORVIK_SOURCE_DIR) / "src" / "commands" / spec.file);
        ASSERT_TRUE(text.has_value()) << spec.name << ": " << spec.file << " is missing";
        const std::string quoted = fmt::format("(\"{}\"", spec.name);
        EXPECT_TRUE(text->find("bind" + quoted) != std::string::npos ||
                    text->find("bind_split" + quoted) != std::string::npos)
            << spec.name << " is not bound in " << spec.file;
    }
}

// Methods must appear in the same order as the command table. Each found position must lie after
// the previous one, and `last` starts at 0, so even the first method must not sit at the very
// start of the text.
TEST(Bindings, GeneratedMethodsFollowTableOrderAndWrapping) {
    const std::string ts = render_typescript_bindings();
    std::size_t last = 0;
    for (const auto& spec : command_table()) {
        const std::string method = "  async " + camel_case(spec.name) + "(";
        const std::size_t at = ts.find(method);
        ASSERT_NE(at, std::string::npos) << spec.name;
        EXPECT_GT(at, last) << spec.name << " is out of table order";
        last = at;
        // The signature is the method's first line, up to its newline. The call is the line after
        // it, which is the body's first statement.
        const std::size_t body = ts.find('\n', at);
        const std::string signature = ts.substr(at, body - at);
        const std::string call = ts.substr(body + 1, ts.find('\n', body + 1) - body - 1);
        // quit_app is the one command without a result. It resolves to void and awaits invoke
        // directly with an empty argument object, while every other command returns a Result
        // produced by wrap.
        if (spec.name == "quit_app") {
            EXPECT_NE(signature.find("Promise<void>"), std::string::npos);
            EXPECT_EQ(call, "    await invoke(\"quit_app\", {});");
        } else {
            EXPECT_NE(signature.find("Promise<Result<"), std::string::npos) << spec.name;
            EXPECT_NE(call.find("return wrap(\"" + std::string(spec.name) + "\", "),
                      std::string::npos)
                << call;
            // Each argument's camelCase key must appear somewhere in the call line. This is a
            // substring check, not a parse of the argument object.
            for (const auto& a : spec.args) {
                EXPECT_NE(call.find(std::string(a.key)), std::string::npos)
                    << spec.name << " " << a.key;
            }
        }
    }
    // Argument and field types as the interface sees them.
    const std::vector<std::string> expected_lines = {
        "  async sendNativeNotification(title: string, body: string | null = null): "
        "Promise<Result<null, string>> {",
        "  async writePty(ptyId: string, data: string): Promise<Result<null, ProjectError>> {",
        "  async authGetSession(): Promise<Result<AuthState | null, AuthError>> {",
        "  async cleanupOrphanProjects(): Promise<Result<string[], ProjectError>> {",
        "  async loadEmergencyData(filename: string): Promise<Result<JsonValue, RecoveryError>> {",
        "  go_server_pid: number | null;",
        "  deployed_slug?: string;",
        "  template_version?: number;",
        "  errorMessage?: string | null;",
        "  | { type: \"DataTooLarge\"; max_bytes: number }",
        "  | { type: \"NotAuthenticated\" }",
        "export type AgentTemplate = \"claude\" | \"codex\" | \"gemini\";",
    };
    // Appending the newline anchors each expected line's end. For example, "  deployed_slug?:
    // string;" would not match a generated "  deployed_slug?: string | null;".
    for (const auto& line : expected_lines) {
        EXPECT_NE(ts.find(line + "\n"), std::string::npos) << line;
    }
}

// Every command's metadata is checked for a unique name, whether it is asynchronous, no
// deprecation, and doc lines that begin with a space. Only the four names in at_once are
// synchronous, and only quit_app lacks a result.
TEST(Bindings, CommandDescriptionsStateTheBoundary) {
    TypeCollection types;
    const auto commands = command_type_metadata(types);
    ASSERT_EQ(commands.size(), 41u);

    const std::set<std::string> at_once = {"quit_app", "auth_sign_in", "auth_get_session",
                                           "auth_sign_out"};
    std::set<std::string> names;
    for (const auto& c : commands) {
        EXPECT_TRUE(names.insert(c.name).second) << "duplicate " << c.name;
        EXPECT_EQ(c.asynchronous, !at_once.contains(c.name)) << c.name;
        EXPECT_FALSE(c.deprecation.has_value()) << c.name;
        EXPECT_TRUE(c.doc.empty() || c.doc.front() == ' ')
            << c.name << ": lines start after the marker";
        EXPECT_EQ(c.result.has_value(), c.name != "quit_app") << c.name;
        // An argument's key must be the camelCase form of its name. For example, pty_id becomes
        // ptyId, which is the parameter name seen in the writePty signature above.
        for (const auto& a : c.args) {
            const auto* spec = find_command(c.name);
            ASSERT_NE(spec, nullptr);
            const auto it = std::ranges::find(spec->args, a.name, &ArgSpec::name);
            ASSERT_NE(it, spec->args.end());
            EXPECT_EQ(camel_case(a.name), it->key) << c.name << ": the key is the camelCase name";
        }
    }

    // These spot-check result and error types in descriptor notation (nullable<…>, list<…>, text,
    // u32, json). Commands missing from the map are skipped.
    const std::map<std::string, std::pair<std::string, std::string>> results = {
        {"auth_get_session", {"nullable<AuthState>", "AuthError"}},
        {"auth_exchange_code", {"AuthState", "AuthError"}},
        {"load_preferences", {"AppPreferences", "text"}},
        {"cleanup_old_recovery_files", {"u32", "RecoveryError"}},
        {"load_emergency_data", {"json", "RecoveryError"}},
        {"list_workspaces", {"list<Workspace>", "WorkspaceError"}},
        {"start_go_server", {"StartServerResult", "ProjectError"}},
        {"deploy_project_byof", {"DeployStartResult", "DeployError"}},
    };
    for (const auto& c : commands) {
        auto it = results.find(c.name);
        if (it == results.end()) continue;
        ASSERT_TRUE(c.result.has_value());
        EXPECT_EQ(c.result->success, it->second.first) << c.name;
        EXPECT_EQ(c.result->error, it->second.second) << c.name;
    }

    // The whole ordered list of (name, type) pairs is compared, so a reordered, added or dropped
    // argument fails as well as a wrong type. For write_pty, data is described as base64, yet the
    // interface signature shows it as a string.
    const std::map<std::string, std::vector<std::pair<std::string, std::string>>> args = {
        {"write_pty", {{"pty_id", "text"}, {"data", "base64"}}},
        {"resize_pty", {{"pty_id", "text"}, {"rows", "u16"}, {"cols", "u16"}}},
        {"send_native_notification", {{"title", "text"}, {"body", "nullable<text>"}}},
        {"send_chat_message",
         {{"session_id", "text"},
          {"message", "text"},
          {"working_dir", "text"},
          {"is_first_turn", "boolean"}}},
        {"create_project", {{"name", "text"}, {"template", "AgentTemplate"}}},
        {"save_emergency_data", {{"filename", "text"}, {"data", "json"}}},
    };
    for (const auto& c : commands) {
        auto it = args.find(c.name);
        if (it == args.end()) continue;
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& a : c.args) got.emplace_back(a.name, a.type);
        EXPECT_EQ(got, it->second) << c.name;
    }
}

// Named types are gathered from command metadata and event payloads into one TypeCollection, and
// the same type must not be collected twice.
TEST(Bindings, NamedTypesAreCollectedOnceAndResolve) {
    TypeCollection types;
    (void)command_type_metadata(types);
    for (const auto& e : event_table()) types.add_referenced(e.payload);
    std::set<std::string_view> collected;
    for (const auto* t : types.types()) EXPECT_TRUE(collected.insert(t->name).second) << t->name;

    // Every named type is reachable from some command or event, and every reference resolves.
    std::set<std::string_view> all;
    // Each descriptor needs a doc and a location in type_descriptors.cpp with exactly two colons.
    // Every named type referenced by its fields must resolve through find_type.
    for (const auto& t : type_descriptors()) {
        all.insert(t.name);
        EXPECT_FALSE(t.doc.empty()) << t.name;
        EXPECT_TRUE(t.location.starts_with("src/bindings/type_descriptors.cpp:")) << t.location;
        EXPECT_EQ(std::ranges::count(t.location, ':'), 2) << t.location;
        for (const auto& f : t.fields) {
            for (auto ref : named_types_in(f.type))
                EXPECT_NE(find_type(ref), nullptr) << t.name << "." << f.name;
        }
    }
    // Set equality checks both directions. Every described type is reached from a command or
    // event, and every collected type has a descriptor.
    EXPECT_EQ(collected, all);
    for (const auto& spec : command_table()) {
        for (auto ref : named_types_in(spec.result))
            EXPECT_NE(find_type(ref), nullptr) << spec.name;
        for (auto ref : named_types_in(spec.error)) EXPECT_NE(find_type(ref), nullptr) << spec.name;
    }
}

// The expected field sets for one type. "optional" holds fields that may be absent (`?:` in the
// interface). "nullable_required" holds fields that are always present but may be null, such as "
// go_server_pid: number | null;".
struct OptionalKeys {
    std::string type;
    std::set<std::string> optional;
    std::set<std::string> nullable_required;
};

// Both sets are compared exactly, so extra and missing fields both fail. A field that is optional
// and also nullable counts only as optional: Workspace's errorMessage is generated as
// `errorMessage?: string | null` and appears only in the optional set.
TEST(Bindings, OptionalKeysMatchWrittenForms) {
    const std::vector<OptionalKeys> cases = {
        {"Project", {"deployed_slug", "deployed_kind", "template_version"}, {"go_server_pid"}},
        {"AppPreferences", {"last_active_project_id", "onboarding_completed"}, {"language"}},
        {"Workspace", {"errorMessage", "suspendedAt", "suspendReason"}, {}},
        {"AuthUser", {}, {"image"}},
        {"StartServerResult", {}, {"template_updated_to"}},
    };
    for (const auto& c : cases) {
        const auto* t = find_type(c.type);
        ASSERT_NE(t, nullptr) << c.type;
        std::set<std::string> optional;
        std::set<std::string> nullable_required;
        for (const auto& f : t->fields) {
            if (f.optional) optional.emplace(f.name);
            if (!f.optional && f.type.starts_with("nullable<")) nullable_required.emplace(f.name);
        }
        EXPECT_EQ(optional, c.optional) << c.type;
        EXPECT_EQ(nullable_required, c.nullable_required) << c.type;
    }
}

// For each index k, check builds the core error with code k and serializes it. Its "type" must
// equal the name of descriptor variant k, so variant order must follow the numeric codes. A
// "message" or "max_bytes" key must be present exactly when that variant declares that payload.
// The ASSERTs return only from the lambda, so later checks still run.
TEST(Bindings, ErrorVariantsMatchTheCoreErrorTypes) {
    // The descriptions and the JSON the core sends must agree on names, order and payloads.
    auto check = [](std::string_view type_name, auto make, int count) {
        const auto* t = find_type(type_name);
        ASSERT_NE(t, nullptr);
        ASSERT_EQ(t->shape, TypeShape::Choice);
        ASSERT_EQ(static_cast<int>(t->variants.size()), count) << type_name;
        for (int k = 0; k < count; ++k) {
            const auto e = make(k);
            const json j = error_to_json(e);
            const auto& v = t->variants[static_cast<std::size_t>(k)];
            EXPECT_EQ(j.at("type"), std::string(v.name)) << type_name;
            EXPECT_EQ(j.contains("message"), v.payload == VariantPayload::Message)
                << type_name << " " << v.name;
            EXPECT_EQ(j.contains("max_bytes"), v.payload == VariantPayload::MaxBytes)
                << type_name << " " << v.name;
        }
    };
    check(
        "ProjectError", [](int k) { return ProjectError(k, "m"); }, 7);
    check(
        "AuthError", [](int k) { return AuthError(k, "m"); }, 5);
    check(
        "WorkspaceError", [](int k) { return WorkspaceError(k, "m"); }, 4);
    check(
        "DeployError", [](int k) { return DeployError(k, "m"); }, 5);
    check(
        "ChatError", [](int k) { return ChatError(k, "m"); }, 3);
    check(
        "RecoveryError",
        [](int k) {
            // DataTooLarge is built through too_large so that its JSON carries max_bytes instead
            // of a message, matching the `{ type: "DataTooLarge"; max_bytes: number }` variant.
            return k == RecoveryError::DataTooLarge ? RecoveryError::too_large(10485760)
                                                    : RecoveryError(k, "m");
        },
        5);
}

// A serialized value paired with the descriptor it must conform to and a label used in failure
// messages. An empty key set skips the key comparison; the list case, whose value is an array,
// relies on this.
struct WrittenForm {
    std::string type;
    std::string name;
    json value;
    std::set<std::string> keys;  // every key the value must hold
};

// The records as the core writes them into replies, with every optional member empty and with
// every one set: the descriptions (and so the interface's types) must describe both exactly.
TEST(Bindings, DescriptionsMatchTheCoresWrittenRecords) {
    // bare leaves every optional member empty, and full sets them. bare's expected keys still
    // include go_server_pid but not deployed_slug, deployed_kind or template_version, which
    // matches the optional and nullable sets checked above.
    Project bare{
        "p1", "Shop", "shop", "/data/projects/shop",      3100, AgentTemplate::Codex, {}, {},
        {},   {},     {},     "2026-01-02T03:04:05+00:00"};
    Project full = bare;
    full.go_server_pid = 4242;
    full.deployed_slug = "shop-site";
    full.deployed_kind = DeployKind::Managed;
    full.template_version = 3;
    AppPreferences prefs_full{"dark", "de", "p1", true};
    AuthState auth{"tok", "2099-01-01T00:00:00+00:00", {"u1", "Ada", "ada@example.com", {}}};
    AuthState auth_image = auth;
    auth_image.user.image = "https://example.com/a.png";
    // Both Workspace forms expect the same eleven keys, so the empty members of ws are still
    // written, as are the empty optional StartServerResult member and the empty AuthUser image.
    Workspace ws{"w1", "Shop", "shop", "started", "ams", "claude", {}, {}, {}, "c", "u"};
    Workspace ws_full = ws;
    ws_full.error_message = "boom";
    ws_full.suspended_at = "2026-01-01";
    ws_full.suspend_reason = "idle";
    const std::set<std::string> ws_keys = {
        "id",           "name",        "slug",          "machineState", "region",   "template",
        "errorMessage", "suspendedAt", "suspendReason", "createdAt",    "updatedAt"};

    const std::vector<WrittenForm> cases = {
        {"Project",
         "bare",
         json(bare),
         {"id", "name", "slug", "path", "port", "template", "go_server_pid", "created_at"}},
        {"Project",
         "full",
         json(full),
         {"id", "name", "slug", "path", "port", "template", "go_server_pid", "deployed_slug",
          "deployed_kind", "template_version", "created_at"}},
        {"AppPreferences", "default", json(AppPreferences{}), {"theme", "language"}},
        {"AppPreferences",
         "full",
         json(prefs_full),
         {"theme", "language", "last_active_project_id", "onboarding_completed"}},
        {"AuthState", "no image", json(auth), {"token", "expiresAt", "user"}},
        {"AuthState", "image", json(auth_image), {"token", "expiresAt", "user"}},
        {"Workspace", "bare", json(ws), ws_keys},
        {"Workspace", "full", json(ws_full), ws_keys},
        {"StartServerResult",
         "unchanged",
         json(StartServerResult{7, {}}),
         {"pid", "template_updated_to"}},
        {"StartServerResult",
         "updated",
         json(StartServerResult{7, 3}),
         {"pid", "template_updated_to"}},
        {"DeployStartResult", "", json(DeployStartResult{"job-1", "shop"}), {"job_id", "slug"}},
        {"list<Project>", "list", json(std::vector<Project>{bare, full}), {}},
    };
    // conform returns a list of mismatch descriptions, and an empty list means the value fits the
    // description. On failure, the faults are joined with "; " and the full JSON is printed.
    for (const auto& c : cases) {
        const std::vector<std::string> faults = conform(c.type, c.value);
        EXPECT_TRUE(faults.empty()) << c.type << " (" << c.name
                                    << "): " << fmt::format("{}", fmt::join(faults, "; ")) << "\n"
                                    << c.value.dump();
        std::set<std::string> keys;
        // Keys are taken only from the top level of an object, so nested objects such as
        // AuthState's user are not key-checked here.
        if (c.value.is_object()) {
            for (const auto& [key, member] : c.value.items()) keys.insert(key);
        }
        if (!c.keys.empty()) {
            EXPECT_EQ(keys, c.keys) << c.type << " (" << c.name << ")";
        }
    }
    // Because nested keys escape the loop above, the user object's image key is checked
    // separately: it must be written even when the image is empty.
    EXPECT_TRUE(json(auth).at("user").contains("image")) << "image is a required, nullable key";
}

}  // namespace
}  // namespace zorvik
