/*
 * Tests the shell's facility helpers directly. It covers the table of path commands, each looked
 * up by its full command string and called with JSON arguments. It also covers the text and flag
 * readers used for command arguments, and the check that decides which URLs may be opened. The
 * refusal and missing helpers build the exact error texts the helpers return, so every failure
 * case compares whole strings.
 */
#include "shell/facility_logic.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

namespace zorvik::shell::facility {
namespace {

// Expected text when a key is present but has the wrong type, e.g. a number where "a string" is
// wanted.
std::string refusal(const char* key, const char* cmd, const char* expected) {
    return fmt::format("invalid args `{}` for command `{}`: expected {}", key, cmd, expected);
}

// Expected text when a key is absent; a null or non-object argument value gives this same message.
std::string missing(const char* key, const char* cmd) {
    return fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                       key, cmd, cmd, key);
}

TEST(FacilityPaths, EachCommandAnswersFromItsArgumentsOrNamesTheBadOne) {
    const std::string cwd = std::filesystem::current_path().string();
    struct Case {
        const char* cmd;
        json args;
        Reply want;
    };
    // Among the expected answers: basename of a path ending in '/' is empty, extname is only the
    // last suffix, and a leading-dot name has none. A join stops at an absolute segment, so a,
    // /abs, d gives /abs/d, and resolve starts from the current directory. join and resolve use a
    // shorter error text without the command name.
    const std::vector<Case> cases = {
        {"plugin:path|basename", {{"path", "/a/b/report.tar.gz"}}, json("report.tar.gz")},
        {"plugin:path|basename", {{"path", "/a/b/"}}, json("")},
        {"plugin:path|dirname", {{"path", "/a/b/c.txt"}}, json("/a/b")},
        {"plugin:path|dirname", {{"path", "c.txt"}}, json("")},
        {"plugin:path|extname", {{"path", "/a/c.tar.gz"}}, json("gz")},
        {"plugin:path|extname", {{"path", "/a/Makefile"}}, json("")},
        {"plugin:path|extname", {{"path", "/a/.profile"}}, json("")},
        {"plugin:path|is_absolute", {{"path", "/a"}}, json(true)},
        {"plugin:path|is_absolute", {{"path", "a/b"}}, json(false)},
        {"plugin:path|normalize", {{"path", "/a/./b/../c//d"}}, json("/a/c/d")},
        {"plugin:path|join", {{"paths", {"a", "b/../c", "d"}}}, json("a/c/d")},
        {"plugin:path|join", {{"paths", {"a", "/abs", "d"}}}, json("/abs/d")},
        {"plugin:path|join", {{"paths", json::array()}}, json("")},
        {"plugin:path|resolve", {{"paths", {"x", "..", "y"}}}, json(cwd + "/y")},
        {"plugin:path|basename", json::object(),
         std::unexpected(json(missing("path", "plugin:path|basename")))},
        {"plugin:path|normalize",
         {{"path", 7}},
         std::unexpected(json(refusal("path", "plugin:path|normalize", "a string")))},
        {"plugin:path|dirname", json(nullptr),
         std::unexpected(json(missing("path", "plugin:path|dirname")))},
        {"plugin:path|join",
         {{"paths", {"a", 1}}},
         std::unexpected(json("invalid args `paths`: expected an array of strings"))},
        {"plugin:path|resolve",
         {{"paths", "a"}},
         std::unexpected(json("invalid args `paths`: expected an array of strings"))},
    };
    // Each handler takes the command string and its arguments and returns a Reply, either the
    // answer or std::unexpected with the error text.
    const auto& table = path_commands();
    for (const auto& c : cases) {
        // Each failure is labelled with its command and the arguments as JSON.
        SCOPED_TRACE(fmt::format("{} {}", c.cmd, c.args.dump()));
        auto it = table.find(c.cmd);
        ASSERT_NE(it, table.end());
        EXPECT_EQ(it->second(c.cmd, c.args), c.want);
    }
    // Every path command of the page's grants is served here.
    for (const char* cmd :
         {"basename", "dirname", "extname", "is_absolute", "normalize", "join", "resolve"}) {
        EXPECT_TRUE(table.contains(fmt::format("plugin:path|{}", cmd))) << cmd;
    }
}

// text_arg refuses a mistyped or absent key. opt_text and flag treat a mistyped value or a
// non-object argument as absent, and flag then returns its default, false unless one is given.
TEST(FacilityArgs, TextIsRequiredWhileOptionsReadAsAbsentWhenMistyped) {
    const json args = {{"message", "hi"}, {"title", 3}, {"multiple", true}, {"directory", "yes"}};
    EXPECT_EQ(text_arg(args, "message", "plugin:dialog|message"), "hi");
    EXPECT_EQ(text_arg(args, "title", "plugin:dialog|message").error(),
              refusal("title", "plugin:dialog|message", "a string"));
    EXPECT_EQ(text_arg(json::array({"message"}), "message", "plugin:log|log").error(),
              missing("message", "plugin:log|log"));
    EXPECT_EQ(opt_text(args, "message"), "hi");
    EXPECT_EQ(opt_text(args, "title"), std::nullopt);
    EXPECT_EQ(opt_text(json("message"), "message"), std::nullopt);
    EXPECT_TRUE(flag(args, "multiple"));
    EXPECT_FALSE(flag(args, "directory"));
    EXPECT_TRUE(flag(args, "directory", true));
    EXPECT_TRUE(flag(json(nullptr), "multiple", true));
}

// Only http and https with something after "//", mailto and tel pass. The scheme must be lowercase
// with nothing before it, so a leading space, another case and the app's own scheme are refused.
TEST(FacilityOpener, OnlyWebMailAndPhoneAddressesAreOpened) {
    struct Case {
        const char* url;
        bool allowed;
    };
    for (const auto& c : std::vector<Case>{{"https://example.org/x", true},
                                           {"http://127.0.0.1:8080", true},
                                           {"mailto:a@b.c", true},
                                           {"tel:+123", true},
                                           {"https://", false},
                                           {"file:///etc/passwd", false},
                                           {"javascript:alert(1)", false},
                                           {"HTTPS://example.org", false},
                                           {" https://example.org", false},
                                           {"zorvik://auth?code=1", false},
                                           {"", false}}) {
        EXPECT_EQ(may_open_url(c.url), c.allowed) << c.url;
    }
}

}  // namespace
}  // namespace zorvik::shell::facility
