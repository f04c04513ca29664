/*
 * Checks how command-line arguments become deep-link events and log lines. on_second_instance
 * forwards, unchanged, every argument that starts with the exact lowercase prefix, including the
 * program path. forward_cold_start_links skips the program path, matches the scheme in any case
 * after trimming, and emits each link in the form normalize_url gives. Every case gets a fresh
 * RecordingSink and LogCapture, so no events or log lines carry over between cases. redact_link
 * and normalize_url are then checked directly, one input per row.
 */
#include "app/deep_links.hpp"

#include <gtest/gtest.h>

#include <mutex>

#include "support/log_capture.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"

namespace zorvik {
namespace {

using test::LogCapture;

// Collects the sink's event payloads in order as strings; an event of any other name fails the
// test.
std::vector<std::string> links_of(const test::RecordingSink& sink) {
    std::vector<std::string> out;
    for (const auto& e : sink.events()) {
        EXPECT_EQ(e.name, "deep-link-received");
        out.push_back(e.payload.get<std::string>());
    }
    return out;
}

TEST(SecondInstance, EmitsOnlyLinkArgumentsUnchanged) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> emitted;
    };
    const std::vector<Case> cases = {
        {"program path and a sign-in link",
         {"/usr/bin/zorvik", "zorvik://auth?code=x"},
         {"zorvik://auth?code=x"}},
        {"exactly the nine-byte prefix", {"zorvik", "zorvik://"}, {"zorvik://"}},
        {"eight bytes", {"zorvik", "zorvik:/"}, {}},
        {"capital scheme is not a link here", {"zorvik", "ZORVIK://auth?code=x"}, {}},
        {"no arguments", {}, {}},
        {"options and files ignored, links kept in order",
         {"zorvik", "--automation", "zorvik://a?code=1", "/tmp/file", "zorvik://b"},
         {"zorvik://a?code=1", "zorvik://b"}},
        {"not normalised", {"zorvik", "zorvik://Auth/ x?code=%41"}, {"zorvik://Auth/ x?code=%41"}},
        {"the program path itself is a link", {"zorvik://odd"}, {"zorvik://odd"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        test::RecordingSink sink;
        int presented = 0;
        // The callback counts its calls; every case expects exactly one, whether or not a link was
        // found.
        on_second_instance(sink, SecondLaunch{c.args, "/somewhere"}, [&] { ++presented; });
        EXPECT_EQ(links_of(sink), c.emitted);
        EXPECT_EQ(presented, 1);  // raised even without a link
        // The second-instance path logs nothing, not even for a sign-in link.
        EXPECT_TRUE(logs.lines().empty());
    }
}

TEST(ColdStart, EmitsEachLinkOnceInParsedForm) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> emitted;
        const char* logged;  // the Info line, or nullptr for none
    };
    // Only arguments after the program path count here, blanks at either end are trimmed, and the
    // emitted text is the normalised URL, so "./" goes away and a space becomes %20.
    const std::vector<Case> cases = {
        {"no link", {"/usr/bin/zorvik", "--automation"}, {}, nullptr},
        {"one sign-in link",
         {"zorvik", "zorvik://auth?code=secret"},
         {"zorvik://auth?code=secret"},
         R"(Cold start deep link URLs: ["zorvik://auth?code=<redacted>"])"},
        {"scheme in capitals",
         {"zorvik", "ZORVIK://auth?code=s"},
         {"zorvik://auth?code=s"},
         R"(Cold start deep link URLs: ["zorvik://auth?code=<redacted>"])"},
        {"two links, other schemes ignored",
         {"zorvik", "https://example.invalid/", "zorvik://a", " zorvik://b\n"},
         {"zorvik://a", "zorvik://b"},
         R"(Cold start deep link URLs: ["zorvik://a", "zorvik://b"])"},
        {"the program path is never a link", {"zorvik://x"}, {}, nullptr},
        {"links in their parsed form",
         {"zorvik", "zorvik://auth/./cb?code=a b"},
         {"zorvik://auth/cb?code=a%20b"},
         R"(Cold start deep link URLs: ["zorvik://auth/cb?code=<redacted>"])"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture logs;
        test::RecordingSink sink;
        forward_cold_start_links(sink, c.args);
        EXPECT_EQ(links_of(sink), c.emitted);
        auto lines = logs.lines();
        if (c.logged) {
            // A run with links writes exactly one Info line under target zorvik_lib, listing each
            // emitted link with its code value redacted; a run without links writes none.
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].target, "zorvik_lib");
            EXPECT_EQ(lines[0].level, log::Level::Info);
            EXPECT_EQ(lines[0].message, c.logged);
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

// A link of ours that no URL parser takes is dropped with a Warn (its code redacted); other
// arguments that are no links are ignored without a word.
TEST(ColdStart, DropsALinkThatDoesNotParseWithAWarn) {
    LogCapture logs;
    test::RecordingSink sink;
    // The broken link warns, the file path is skipped silently, and the valid link after both is
    // still emitted.
    forward_cold_start_links(sink, {"zorvik", "ZORVIK://bad host?code=s", "/tmp/x", "zorvik://ok"});
    EXPECT_EQ(links_of(sink), std::vector<std::string>{"zorvik://ok"});
    auto lines = logs.lines();
    // The Warn for the dropped link comes before the summary, and the summary lists only the links
    // that parsed.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_EQ(lines[0].message,
              "Dropped a cold start deep link that is not a valid URL: ZORVIK://bad "
              "host?code=<redacted>");
    EXPECT_EQ(lines[1].message, R"(Cold start deep link URLs: ["zorvik://ok"])");
}

TEST(DeepLinkText, RedactionAndParsing) {
    struct Redact {
        std::string in, out;
    };
    // Each query key is read percent-decoded, and the whole value of every key equal to code is
    // replaced, with "=<redacted>" added when the key has no value. Keys that only contain code,
    // an invalid escape such as "code%", and anything after # stay as they are.
    for (const auto& c : std::vector<Redact>{
             {"zorvik://auth?code=abc", "zorvik://auth?code=<redacted>"},
             {"zorvik://auth?state=1&code=abc&x=2#frag",
              "zorvik://auth?state=1&code=<redacted>&x=2#frag"},
             {"zorvik://auth?code", "zorvik://auth?code=<redacted>"},
             {"zorvik://auth?code=a&code=b", "zorvik://auth?code=<redacted>&code=<redacted>"},
             {"zorvik://auth?xcode=1&codex=2", "zorvik://auth?xcode=1&codex=2"},
             // Keys are read decoded, so an encoded "code" is the code too.
             {"zorvik://auth?c%6Fde=abc&%63ode=d", "zorvik://auth?code=<redacted>&code=<redacted>"},
             {"zorvik://auth?code%=1&cod%65=2", "zorvik://auth?code%=1&code=<redacted>"},
             {"zorvik://auth#code=abc", "zorvik://auth#code=abc"},
             {"zorvik://auth", "zorvik://auth"},
         }) {
        EXPECT_EQ(redact_link(c.in), c.out) << c.in;
    }
    struct Parse {
        std::string in;
        std::optional<std::string> out;
    };
    // Parsing lowercases only the scheme, drops tabs and newlines, trims blanks, resolves dot
    // segments (encoded ones too) and percent-encodes bytes such as spaces, quotes, braces and
    // non-ASCII. It strips leading zeros and an empty port, and answers nullopt for a bad host,
    // port or scheme.
    for (const auto& c : std::vector<Parse>{
             {"zorvik://auth?code=x", "zorvik://auth?code=x"},
             {"ZoRvIk://Auth", "zorvik://Auth"},
             {"  zorvik://a\t\nb\n ", "zorvik://ab"},
             {"zorvik://a b", std::nullopt},
             {"zorvik://auth/./x/../cb?code=a b\"#f g`", "zorvik://auth/cb?code=a%20b%22#f%20g%60"},
             {"zorvik://auth/a/..", "zorvik://auth/"},
             {"zorvik://auth/%2E%2e/x", "zorvik://auth/x"},
             {"zorvik://h/caf\xC3\xA9{}", "zorvik://h/caf%C3%A9%7B%7D"},
             {"zorvik://user:pa ss@h:0080/", "zorvik://user:pa%20ss@h:80/"},
             {"zorvik://h:", "zorvik://h"},
             {"zorvik://h:99999/", std::nullopt},
             {"zorvik://h:8x/", std::nullopt},
             {"zorvik://[::1]:1/", "zorvik://[::1]:1/"},
             {"zorvik://[::g]/", std::nullopt},
             {"zorvik://u@/x", std::nullopt},
             {"zorvik://a|b", std::nullopt},
             {"zorvik:opaque path", "zorvik:opaque path"},
             {"zorvik:///x", "zorvik:///x"},
             // Without a host, a path that resolves to "//x" must not read back as host x.
             {"zorvik:/..//x", "zorvik:/.//x"},
             {"zorvik:/.//x", "zorvik:/.//x"},
             {"zorvik", std::nullopt},
             {"://x", std::nullopt},
             {"1zorvik://x", std::nullopt},
             {"zor vik://x", std::nullopt},
             {"/tmp/file", std::nullopt},
         }) {
        EXPECT_EQ(normalize_url(c.in), c.out) << c.in;
    }
}

}  // namespace
}  // namespace zorvik
