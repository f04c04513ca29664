/*
 * Tests the command table, the argument checker and a Dispatcher's bind and invoke path. The table
 * test fixes the table's size, its modes and how argument names map to keys. The check_args cases
 * show which JSON each argument type accepts and that a refusal names both the command and the
 * key. The Dispatcher tests give each instance its own Harness and TaskPool. They show that a name
 * is served only when it is both in the table and bound, that arguments are decoded before the
 * bound body runs, and what JSON form an error reply takes.
 */
#include "bindings/dispatcher.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "support/support.hpp"

namespace zorvik {
namespace {

// The table's size, its four AtOnce entries, its first entry and one result string are fixed. Each
// argument key must be the camel_case of its name, so a name project_path would need the key
// projectPath.
TEST(CommandTable, HoldsTheFortyOneCommandsWithTheirModes) {
    auto table = command_table();
    ASSERT_EQ(table.size(), 41u);
    int at_once = 0;
    // Adding the bool to an int counts the AtOnce commands.
    for (const auto& c : table) at_once += c.mode == RunMode::AtOnce;
    EXPECT_EQ(at_once, 4);
    EXPECT_EQ(table.front().name, "quit_app");
    EXPECT_TRUE(table.front().result.empty());
    EXPECT_EQ(find_command("auth_get_session")->result, "nullable<AuthState>");
    for (const auto& c : table) {
        for (const auto& a : c.args) EXPECT_EQ(camel_case(a.name), a.key) << c.name;
    }
}

// One call to check_args and its expected outcome; key is empty for accepted cases.
struct DecodeCase {
    const char* command;
    const char* args;
    bool ok;
    const char* key;  // named in the refusal
};

// rows accepts only a whole JSON number in range: 70000, -1, 2.5 and "24" are refused, while 65535
// and 0 pass for resize_pty. data must be a base64 string, and an empty one passes. body may be
// absent or null but not a number. template is case sensitive. preferences is checked field by
// field. Unknown keys, as in list_projects, are ignored.
TEST(CheckArgs, DecodesEveryArgumentType) {
    const DecodeCase cases[] = {
        {"create_pty", R"({"projectId":"p","projectPath":"/x","rows":24,"cols":80})", true, ""},
        {"create_pty", R"({"projectId":"p","projectPath":"/x","rows":70000,"cols":80})", false,
         "rows"},
        {"create_pty", R"({"projectId":"p","projectPath":"/x","rows":-1,"cols":80})", false,
         "rows"},
        {"create_pty", R"({"projectId":"p","projectPath":"/x","rows":2.5,"cols":80})", false,
         "rows"},
        {"create_pty", R"({"projectId":"p","projectPath":"/x","rows":"24","cols":80})", false,
         "rows"},
        {"create_pty", R"({"projectId":"p","projectPath":"/x","rows":24})", false, "cols"},
        {"resize_pty", R"({"ptyId":"p","rows":65535,"cols":0})", true, ""},
        {"write_pty", R"({"ptyId":"p","data":"aGk="})", true, ""},
        {"write_pty", R"({"ptyId":"p","data":""})", true, ""},
        {"write_pty", R"({"ptyId":"p","data":[104,105]})", false, "data"},
        {"write_pty", R"({"ptyId":"p","data":"hi"})", false, "data"},
        {"write_pty", R"({"ptyId":"p","data":"aG=k"})", false, "data"},
        {"write_pty", R"({"ptyId":"p","data":"a Gk="})", false, "data"},
        {"write_pty", R"({"ptyId":"p","data":"===="})", false, "data"},
        {"write_pty", R"({"data":"AQ=="})", false, "ptyId"},
        {"write_pty", R"({"ptyId":null,"data":"AQ=="})", false, "ptyId"},
        {"send_chat_message",
         R"({"sessionId":"s","message":"m","workingDir":"/","isFirstTurn":true})", true, ""},
        {"send_chat_message", R"({"sessionId":"s","message":"m","workingDir":"/","isFirstTurn":1})",
         false, "isFirstTurn"},
        {"send_native_notification", R"({"title":"t"})", true, ""},
        {"send_native_notification", R"({"title":"t","body":null})", true, ""},
        {"send_native_notification", R"({"title":"t","body":3})", false, "body"},
        {"save_emergency_data", R"({"filename":"a.json","data":null})", true, ""},
        {"save_emergency_data", R"({"filename":"a.json","data":{"x":[1,2]}})", true, ""},
        {"save_emergency_data", R"({"filename":"a.json"})", false, "data"},
        {"create_project", R"({"name":"n","template":"codex"})", true, ""},
        {"create_project", R"({"name":"n","template":"Claude"})", false, "template"},
        {"save_preferences", R"({"preferences":{"theme":"dark","language":null}})", true, ""},
        {"save_preferences", R"({"preferences":{"language":"en"}})", false, "preferences"},
        {"save_preferences", R"({"preferences":{"theme":"dark","onboarding_completed":"yes"}})",
         false, "preferences"},
        {"list_projects", R"({"ignored":1})", true, ""},
    };
    for (const auto& c : cases) {
        const CommandSpec* spec = find_command(c.command);
        ASSERT_NE(spec, nullptr) << c.command;
        auto result = check_args(*spec, json::parse(c.args));
        EXPECT_EQ(result.has_value(), c.ok) << c.command << " " << c.args;
        // Only an expected refusal that was actually refused has its message checked; the text
        // must contain both the command and the offending key.
        if (!c.ok && !result) {
            EXPECT_NE(result.error().find(c.command), std::string::npos) << result.error();
            EXPECT_NE(result.error().find(c.key), std::string::npos) << result.error();
        }
    }
}

// Case, a trailing space and camel case all make a different name. list_projects is in the table
// but has no binding here, so it is declined too. A declined invoke returns false and never calls
// its callback.
TEST(Dispatcher, DeclinesUnknownAndUnboundNamesAndDecodesBeforeTheBody) {
    test::Harness h;
    TaskPool pool;
    Dispatcher d(h.ctx, pool);
    std::atomic<int> runs{0};
    d.bind("write_pty", [&](const Context&, const Args& a) -> Reply {
        ++runs;
        // bytes yields the decoded base64, so "aGk=" becomes the two bytes of "hi".
        auto bytes = a.bytes("data");
        return json(std::string(bytes.begin(), bytes.end()));
    });
    for (const char* name : {"Write_pty", "write_pty ", "writePty", "list_projects"}) {
        EXPECT_FALSE(d.invoke(name, json::object(), [](Reply) { FAIL() << "answered"; })) << name;
    }
    auto ok = test::call(d, "write_pty", json::parse(R"({"ptyId":"x","data":"aGk="})"));
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->dump(), R"("hi")");
    auto bad = test::call(d, "write_pty", json::parse(R"({"ptyId":"x","data":[104,105]})"));
    ASSERT_FALSE(bad.has_value());
    // A decoding refusal crosses as a plain JSON string, not a typed error object.
    EXPECT_TRUE(bad.error().is_string());
    // runs stays at 1 because the refused call fails in decoding and never enters the body.
    EXPECT_EQ(runs.load(), 1);
}

// to_reply maps a typed error to an object with message and type, a string error to a JSON string,
// and a successful expected<void> to null.
TEST(Dispatcher, TypedAndPlainErrorsCrossInTheirJsonForm) {
    test::Harness h;
    TaskPool pool;
    Dispatcher d(h.ctx, pool);
    d.bind("get_tools_dir", [](const Context&, const Args&) {
        return to_reply(std::expected<std::string, ProjectError>(
            std::unexpected(ProjectError(ProjectError::IoError, "x"))));
    });
    d.bind("load_preferences", [](const Context&, const Args&) {
        return to_reply(std::expected<json, std::string>(std::unexpected(std::string("plain"))));
    });
    d.bind("clear_setup", [](const Context&, const Args&) {
        return to_reply(std::expected<void, ProjectError>());
    });
    EXPECT_EQ(test::call(d, "get_tools_dir").error().dump(), R"({"message":"x","type":"IoError"})");
    EXPECT_EQ(test::call(d, "load_preferences").error().dump(), R"("plain")");
    EXPECT_TRUE(test::call(d, "clear_setup")->is_null());
}

}  // namespace
}  // namespace zorvik
