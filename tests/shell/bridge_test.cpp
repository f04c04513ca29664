/*
 * Tests the script bridge. Tokens are fresh hex strings of fixed length. `parse_message` drops
 * messages with a wrong token silently and answers our own page's bad bodies with text, enforcing
 * the size and depth limits. The tests also pin the reply envelope, the generated event and
 * bytes-delivery scripts, the bridge bootstrap script, and the conversion of POSIX locales to
 * tags.
 */
#include "shell/bridge.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "utils/json_util.hpp"

namespace zorvik::shell {
namespace {

const std::string kToken(kTokenLength, 'a');

// A message is the token followed directly by the JSON body, with no separator.
std::string message(std::string_view token, std::string_view body) {
    return std::string(token) + std::string(body);
}

TEST(BridgeToken, IsHexOfTheExpectedLengthAndFreshEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 8; ++i) {
        std::string t = new_bridge_token();
        ASSERT_EQ(t.size(), kTokenLength);
        EXPECT_EQ(t.find_first_not_of("0123456789abcdef"), std::string::npos) << t;
        seen.insert(t);
    }
    // All 8 tokens must be distinct.
    EXPECT_EQ(seen.size(), 8u);
}

TEST(BridgeMessage, ForeignSendersAreDroppedWithoutAnAnswer) {
    const std::string body = R"({"cmd":"load_preferences","args":{}})";
    std::string other = kToken;
    // Differs only in its final character, so the comparison must cover the whole token.
    other.back() = 'b';
    std::string upper(kTokenLength, 'A');
    struct Case {
        const char* what;
        std::string msg;
    } cases[] = {
        {"no token", body},
        {"a token differing in its last digit", message(other, body)},
        {"the token in another letter case", message(upper, body)},
        {"a prefix of the token only", kToken.substr(0, 10)},
        {"empty", ""},
        {"a wrong token on an oversized body",
         message(other, std::string(kMaxMessageBytes + 1, 'x'))},
    };
    for (const auto& c : cases) {
        auto r = parse_message(c.msg, kToken);
        ASSERT_FALSE(r) << c.what;
        EXPECT_FALSE(r.error().answer) << c.what << ": answered " << *r.error().answer;
    }
}

TEST(BridgeMessage, OurPagesBadMessagesAreAnsweredWithText) {
    struct Case {
        const char* what;
        std::string body;
        const char* expected_start;
    } cases[] = {
        {"too large", std::string(kMaxMessageBytes + 1, ' '), "message too large"},
        {"not JSON", "{cmd:", "invalid message"},
        {"not an object", "[1,2]", "invalid message"},
        {"no command", R"({"args":{}})", "invalid message"},
        {"a command that is not a string", R"({"cmd":5})", "invalid message"},
        {"a key given twice", R"({"cmd":"a","cmd":"b"})", "invalid message"},
        {"arguments nested past the limit",
         R"({"cmd":"a","args":{"data":)" + std::string(kFreeJsonDepth - 1, '[') +
             std::string(kFreeJsonDepth - 1, ']') + "}}",
         "invalid message: nesting too deep"},
    };
    for (const auto& c : cases) {
        auto r = parse_message(message(kToken, c.body), kToken);
        ASSERT_FALSE(r) << c.what;
        ASSERT_TRUE(r.error().answer) << c.what;
        EXPECT_TRUE(r.error().answer->starts_with(c.expected_start))
            << c.what << ": " << *r.error().answer;
    }
}

TEST(BridgeMessage, ACallCarriesItsNameAndArguments) {
    auto r = parse_message(message(kToken, R"({"cmd":"create_pty","args":{"rows":24,"cols":80}})"),
                           kToken);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cmd, "create_pty");
    EXPECT_EQ(r->args, (json{{"rows", 24}, {"cols", 80}}));

    auto no_args = parse_message(message(kToken, R"({"cmd":"list_projects"})"), kToken);
    ASSERT_TRUE(no_args);
    // A call without `args` gets an empty object.
    EXPECT_EQ(no_args->args, json::object());

    // The cap is on the body: a body of exactly the limit is read.
    std::string at_limit = R"({"cmd":"x","args":")";
    // The prefix is 19 characters and the closing quote and brace add 2. Filling with
    // kMaxMessageBytes-21 'y' makes the body exactly kMaxMessageBytes, with the token not counted.
    at_limit += std::string(kMaxMessageBytes - at_limit.size() - 2, 'y') + "\"}";
    ASSERT_EQ(at_limit.size(), kMaxMessageBytes);
    EXPECT_TRUE(parse_message(message(kToken, at_limit), kToken));

    // Nesting up to the limit (the message object counts as one level) is read.
    std::string deep = R"({"cmd":"x","args":{"data":)" + std::string(kFreeJsonDepth - 2, '[') +
                       std::string(kFreeJsonDepth - 2, ']') + "}}";
    EXPECT_TRUE(parse_message(message(kToken, deep), kToken));
}

TEST(BridgeReply, OneEnvelopeForResultsTypedErrorsAndPlainErrors) {
    EXPECT_EQ(reply_envelope(Reply(json(nullptr))), R"({"ok":true,"value":null})");
    EXPECT_EQ(reply_envelope(Reply(json{{"theme", "dark"}})),
              R"({"ok":true,"value":{"theme":"dark"}})");
    // An error value may be an object or a plain string, and it is passed through unchanged under
    // `error`.
    EXPECT_EQ(reply_envelope(std::unexpected(json{{"type", "FileNotFound"}})),
              R"({"ok":false,"error":{"type":"FileNotFound"}})");
    EXPECT_EQ(reply_envelope(std::unexpected(json("command x not found"))),
              R"({"ok":false,"error":"command x not found"})");
    // A prepared answer goes in as it was written; binary data is data like any other.
    EXPECT_EQ(reply_envelope(Reply(PreparedJson(R"([{"id":"a"}])"))),
              R"({"ok":true,"value":[{"id":"a"}]})");
    EXPECT_EQ(reply_envelope(Reply(json::binary({1, 2}))),
              R"({"ok":true,"value":{"bytes":[1,2],"subtype":null}})");

    // Invalid UTF-8 from a command is replaced, never thrown.
    std::string env =
        reply_envelope(Reply(json(std::string("a\xff"
                                              "b"))));
    // Parsing the envelope strictly shows the output stays valid JSON after the bad byte is
    // replaced.
    auto back = parse_json_strict(env);
    ASSERT_TRUE(back) << env;
    EXPECT_EQ((*back)["value"],
              "a\xef\xbf\xbd"
              "b");
}

TEST(BridgeScript, EventScriptQuotesTheNameAsAStringLiteral) {
    // Only JSON string quoting is applied to the name: the quote is escaped, while `</script>` and
    // the trailing multibyte sequence pass through. The payload is inserted verbatim, and the call
    // runs only if the deliver function exists.
    std::string s = event_script("a\"b</script>\xe2\x80\xa8", "[1,2]");
    EXPECT_EQ(s,
              "window.__ZORVIK_DELIVER__&&window.__ZORVIK_DELIVER__(\"a\\\"b</"
              "script>\xe2\x80\xa8\",[1,2]);");
}

TEST(BridgeBytes, CallBodyListsNameAndBytesArgumentsInOrder) {
    // An argument of 2 yields four parameters, a0 to a3, and `bytes_call_argument` gives the name
    // of one by index.
    EXPECT_EQ(
        bytes_call_body(2),
        "return window.__ZORVIK_DELIVER_BYTES__&&window.__ZORVIK_DELIVER_BYTES__([a0,a1,a2,a3]);");
    EXPECT_EQ(bytes_call_argument(3), "a3");
}

TEST(BridgeScript, HoldsTheTokenAndTheOsFactsAndNoPlaceholder) {
    std::string s = bridge_script(kToken, json{{"platform", "linux"}});
    EXPECT_NE(s.find("var token = \"" + kToken + "\""), std::string::npos);
    EXPECT_NE(s.find(R"(Object.freeze({"platform":"linux"}))"), std::string::npos);
    EXPECT_NE(s.find(R"(handlers["zorvik"])"), std::string::npos);
    // Any '@' left in the script would mean a template placeholder was never filled.
    EXPECT_EQ(s.find('@'), std::string::npos);
}

TEST(OsFacts, PosixLocalesBecomeBcp47Tags) {
    struct Case {
        const char* posix;
        const char* tag;
    } cases[] = {
        {"fr_CA.UTF-8", "fr-CA"}, {"de_DE@euro", "de-DE"}, {"pt_BR", "pt-BR"},   {"ja", "ja"},
        {"C", "en-US"},           {"POSIX", "en-US"},      {"C.UTF-8", "en-US"}, {"", "en-US"},
    };
    // The encoding and any @modifier are dropped and the underscore becomes a hyphen. C, POSIX,
    // C.UTF-8 and the empty string all fall back to en-US.
    for (const auto& c : cases) EXPECT_EQ(bcp47_from_posix(c.posix), c.tag) << c.posix;
    json os = os_facts();
    EXPECT_EQ(os["platform"], "linux");
    EXPECT_TRUE(os["locale"].is_string());
}

}  // namespace
}  // namespace zorvik::shell
