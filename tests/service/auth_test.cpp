/*
 * Exercises the sign-in, code exchange, session read and sign-out commands against a fake service
 * and a fake URL opener. The fixture registers the commands on the service harness and pins the
 * harness clock to a fixed instant, so expiry checks are deterministic. It also clears the URL
 * opener after each test. Tests read the auth file on disk to check its exact pretty text, its
 * permissions and whether it survives failures. They also check the captured log lines and the
 * requests the fake service received.
 */
#include "commands/auth.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "service/service_fixture.hpp"
#include "utils/json_util.hpp"
#include "utils/text.hpp"

namespace zorvik {
namespace {

using test::Answer;
using test::error_of;
using test::LogLine;

// Log target under which every auth line is expected.
constexpr const char* kTarget = "zorvik_lib::commands::auth";

// Exact stored session text: fields in the order token, expiresAt, user, and user fields id, name,
// email, image, with image null when none was sent.
const std::string kSession = R"({
  "token": "tok-1",
  "expiresAt": "2030-01-01T00:00:00Z",
  "user": {
    "id": "u1",
    "name": "Ada",
    "email": "ada@example.test",
    "image": null
  }
})";

class AuthTest : public testing::Test {
  protected:
    void SetUp() override {
        register_auth_commands(s.d);
        // Every expiry case below is written relative to this instant.
        s.h.clock.set(*parse_rfc3339("2026-12-15T12:00:00Z"));
    }
    // set_url_opener is a free function, so an opener set in one test outlives the fixture unless
    // it is cleared here.
    void TearDown() override { set_url_opener(nullptr); }

    // Gives nullopt when the file cannot be read, so the result compares directly against expected
    // text.
    std::optional<std::string> auth_text() const {
        auto t = read_file(s.auth_file());
        return t ? std::optional(*t) : std::nullopt;
    }

    test::ServiceHarness s;
};

// ---- auth_sign_in ------------------------------------------------------------------------------

TEST_F(AuthTest, SignInOpensTheLoginPageInTheBrowser) {
    std::vector<std::string> opened;
    // Reports success at once, on the calling thread.
    set_url_opener([&](const std::string& url, OpenDone done) {
        opened.push_back(url);
        done({});
    });
    // Sign-in answers null on success.
    EXPECT_EQ(s.call("auth_sign_in"), json(nullptr));
    EXPECT_EQ(opened, std::vector<std::string>{s.service.base_url() + "/auth/desktop-login"});
    EXPECT_TRUE(s.service.requests().empty()) << "the page is opened, not fetched";
    EXPECT_TRUE(s.logs.lines().empty());
    EXPECT_FALSE(fs::exists(s.auth_file()));
}

// The answer waits for the opener's report, which comes later and from elsewhere (the desktop's
// launch reports on the main loop): a browser that could not be launched is the answer.
TEST_F(AuthTest, SignInAnswersWhatTheOpenerReportsLater) {
    // The opener returns before reporting, and the report arrives from another thread; the call
    // must still wait for it.
    std::vector<std::thread> reporters;
    set_url_opener([&](const std::string&, OpenDone done) {
        reporters.emplace_back([done = std::move(done)] {
            done(std::unexpected(std::string("No web browser is set up to open it")));
        });
    });
    EXPECT_EQ(s.call("auth_sign_in"),
              std::unexpected(error_of(
                  "IoError", "Failed to open browser: No web browser is set up to open it")));
    // Joined after the call so no joinable thread is left when the vector is destroyed.
    for (auto& t : reporters) t.join();
}

TEST_F(AuthTest, SignInWithoutAnOpenerFails) {
    // No opener is set, so the command has nowhere to hand the URL.
    EXPECT_EQ(
        s.call("auth_sign_in"),
        std::unexpected(error_of("IoError", "Failed to open browser: no desktop to hand it to")));
}

// ---- auth_exchange_code ------------------------------------------------------------------------

TEST_F(AuthTest, ExchangeStoresTheSessionOwnerOnlyInTheFixedLayout) {
    // Removed so the exchange must create the data directory itself, which is then checked for
    // mode 0700.
    fs::remove_all(s.h.paths.data_dir());
    s.service.route(
        "POST", "/api/auth/desktop/exchange",
        Answer{200, R"({"user":{"email":"ada@example.test","name":"Ada","id":"u1","extra":1},)"
                    R"("expiresAt":"2030-01-01T00:00:00Z","token":"tok-1","refresh":"x"})"});
    // The code's surrounding spaces appear in the request body below, so it is sent untrimmed.
    auto reply = s.call("auth_exchange_code", {{"code", " one-time code "}});
    ASSERT_TRUE(reply) << reply.error();
    // Extra server fields (user.extra, refresh) are dropped, the fields take the fixed order, and
    // the missing image becomes null.
    EXPECT_EQ(*reply, json::parse(kSession));

    auto seen = s.service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/auth/desktop/exchange");
    EXPECT_EQ(seen[0].body, R"({"code":" one-time code "})");
    EXPECT_EQ(seen[0].header("content-type"), "application/json");
    // The exchange request carries no authorization header.
    EXPECT_EQ(seen[0].header("authorization"), std::nullopt);

    EXPECT_EQ(auth_text(), kSession);
    struct stat st {};
    ASSERT_EQ(::stat(s.auth_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(s.h.paths.data_dir().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(
        s.logs.lines(),
        (std::vector<LogLine>{{kTarget, log::Level::Info, "Auth: signed in as ada@example.test"}}));
    // The directory must be non-empty, and its only entry must be auth.json.
    EXPECT_EQ(fs::directory_iterator(s.h.paths.data_dir()) == fs::directory_iterator(), false);
    for (const auto& entry : fs::directory_iterator(s.h.paths.data_dir())) {
        EXPECT_EQ(entry.path().filename(), "auth.json") << "temporary file left behind";
    }
}

TEST_F(AuthTest, ExchangeReplacesAnExistingSessionAndKeepsAnImage) {
    s.write_auth(kSession);
    ::chmod(s.auth_file().c_str(), 0644);
    s.service.route(
        "POST", "/api/auth/desktop/exchange",
        Answer{
            299,
            R"({"token":"tok-2","expiresAt":"2031-01-01T00:00:00+02:00",)"
            R"("user":{"id":"u2","name":"Bo","email":"bo@example.test","image":"https://i/x.png"}})"});
    auto reply = s.call("auth_exchange_code", {{"code", "c"}});
    ASSERT_TRUE(reply) << reply.error();
    // An expiresAt with an offset is stored as received, and a non-null image is kept.
    EXPECT_EQ(auth_text(), R"({
  "token": "tok-2",
  "expiresAt": "2031-01-01T00:00:00+02:00",
  "user": {
    "id": "u2",
    "name": "Bo",
    "email": "bo@example.test",
    "image": "https://i/x.png"
  }
})");
    struct stat st {};
    ASSERT_EQ(::stat(s.auth_file().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// One server answer that must fail the exchange and leave the stored session as it was.
struct ExchangeFailure {
    const char* name;
    Answer answer;
    std::string type;
    std::string message;  // exact, or a prefix when it ends with ": "
};

TEST_F(AuthTest, FailedExchangeKeepsTheOldSession) {
    // Non-2xx replies report the status, its reason phrase and the body, decoded by the declared
    // charset, so latin-1 bytes come back as UTF-8. A 2xx body that does not fit the session shape
    // fails to parse. That covers a missing expiresAt, a non-object user, a numeric image and a
    // null token.
    const ExchangeFailure cases[] = {
        {"400 plain text",
         {400, "code already used", "text/plain"},
         "ExchangeFailed",
         "Server returned 400 Bad Request: code already used"},
        {"500 empty",
         {500, "", ""},
         "ExchangeFailed",
         "Server returned 500 Internal Server Error: "},
        {"300 is not success",
         {300, kSession},
         "ExchangeFailed",
         "Server returned 300 Multiple Choices: " + kSession},
        {"latin-1 body",
         {401, "d\xe9j\xe0 vu", "text/plain; charset=iso-8859-1"},
         "ExchangeFailed",
         "Server returned 401 Unauthorized: d\xc3\xa9j\xc3\xa0 vu"},
        {"no expiresAt",
         {200, R"({"token":"t","user":{"id":"u","name":"n","email":"e"}})"},
         "ExchangeFailed",
         "Failed to parse response: "},
        {"not JSON", {200, "<html>"}, "ExchangeFailed", "Failed to parse response: "},
        {"user not an object",
         {200, R"({"token":"t","expiresAt":"x","user":"u"})"},
         "ExchangeFailed",
         "Failed to parse response: "},
        {"numeric image",
         {200,
          R"({"token":"t","expiresAt":"x","user":{"id":"u","name":"n","email":"e","image":5}})"},
         "ExchangeFailed",
         "Failed to parse response: "},
        {"null token",
         {200, R"({"token":null,"expiresAt":"x","user":{"id":"u","name":"n","email":"e"}})"},
         "ExchangeFailed",
         "Failed to parse response: "},
    };
    s.write_auth(kSession);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.service.route("POST", "/api/auth/desktop/exchange", c.answer);
        auto reply = s.call("auth_exchange_code", {{"code", "c"}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error()["type"], c.type);
        const std::string message = reply.error()["message"];
        // Only parse failures are checked by prefix, since the parser supplies their detail; the
        // 500 case also ends in ': ' but is compared exactly because its status is not 200.
        if (c.message.ends_with(": ") && c.answer.status == 200) {
            EXPECT_TRUE(message.starts_with(c.message)) << message;
        } else {
            EXPECT_EQ(message, c.message);
        }
        // Every failure leaves the session file byte for byte as written.
        EXPECT_EQ(auth_text(), kSession);
    }
    EXPECT_TRUE(s.logs.lines().empty());
}

TEST_F(AuthTest, ExchangeWithAFileInPlaceOfTheDataDirectoryFails) {
    fs::remove_all(s.h.paths.data_dir());
    // A plain file stands where the data directory should be, so creating the directory fails
    // before anything is written.
    ASSERT_TRUE(write_file_atomic(s.h.paths.data_dir(), temp_sibling(s.h.paths.data_dir()), "x"));
    s.service.route("POST", "/api/auth/desktop/exchange", Answer{200, kSession});
    auto reply = s.call("auth_exchange_code", {{"code", "c"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error()["type"], "IoError");
    EXPECT_TRUE(
        reply.error()["message"].get<std::string>().starts_with("Failed to create directory: "))
        << reply.error();
    // The blocking file is left unchanged.
    EXPECT_EQ(read_file(s.h.paths.data_dir()), "x");
}

TEST_F(AuthTest, UnreachableServiceIsANetworkError) {
    s.write_auth(kSession);
    // Points the service at a base URL nothing answers, so the failure is a transport error rather
    // than an HTTP status.
    s.h.settings.set("SERVICE_BASE_URL", test::unreachable_base_url());
    auto reply = s.call("auth_exchange_code", {{"code", "c"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error()["type"], "NetworkError");
    EXPECT_TRUE(
        reply.error()["message"].get<std::string>().starts_with("Failed to exchange code: "));
    EXPECT_EQ(auth_text(), kSession);
}

// Concurrent exchanges each write through their own temporary file; a reader sees one
// whole session or another, never a torn file.
TEST_F(AuthTest, ConcurrentExchangesNeverExposeAPartialFile) {
    s.write_auth(kSession);
    // The 64 KiB name makes each write large enough for a torn write to have room to be observed.
    std::string big_name(64 * 1024, 'n');
    s.service.route(
        "POST", "/api/auth/desktop/exchange",
        Answer{200, R"({"token":"t","expiresAt":"2030-01-01T00:00:00Z","user":{"id":"u","name":")" +
                        big_name + R"(","email":"e"}})"});
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::thread reader([&] {
        while (!done) {
            auto text = read_file(s.auth_file());
            // A read failure or text that strict parsing rejects counts as torn.
            if (!text || !parse_json_strict(*text)) ++torn;
        }
    });
    std::vector<std::thread> writers;
    std::atomic<int> failures{0};
    for (int i = 0; i < 6; ++i) {
        writers.emplace_back([&] {
            for (int k = 0; k < 4; ++k) {
                // Six threads make four calls each through the same harness.
                if (!s.call("auth_exchange_code", {{"code", "c"}})) ++failures;
            }
        });
    }
    for (auto& w : writers) w.join();
    done = true;
    reader.join();
    EXPECT_EQ(failures, 0);
    EXPECT_EQ(torn, 0);
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.h.paths.data_dir())) ++entries;
    EXPECT_EQ(entries, 1u) << "temporary files left behind";
}

// ---- auth_get_session --------------------------------------------------------------------------

std::string session_expiring(const std::string& expires_at,
                             const std::string& user_extra = R"(,"image":null)") {
    return R"({"token":"t","expiresAt":")" + expires_at +
           R"(","user":{"id":"u","name":"n","email":"e")" + user_extra + "}}";
}

struct SessionCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file; "<dir>": a directory in its place
    // Valid: the file comes back with image filled in; Null: no session; Expired: null and the
    // file is removed; Error: an IoError whose message starts with error_prefix.
    enum { Valid, Null, Expired, Error } outcome;
    std::string error_prefix = {};
};

TEST_F(AuthTest, GetSessionChecksTheExpiryAgainstTheClock) {
    // With the clock at the SetUp instant, an expiry equal to now is still valid, and anything
    // strictly earlier is expired, down to milliseconds. Offsets are applied first: 13:59:59+02:00
    // is 11:59:59 UTC, one second early, so it is expired, while 11:00:01-01:00 is 12:00:01 UTC
    // and valid. A space separator and a lower-case t still parse. An unparsable or offset-less
    // expiresAt never expires.
    const SessionCase cases[] = {
        {"no file", std::nullopt, SessionCase::Null},
        {"expired one second ago", session_expiring("2026-12-15T11:59:59Z"), SessionCase::Expired},
        {"expires now", session_expiring("2026-12-15T12:00:00Z"), SessionCase::Valid},
        {"fraction past now", session_expiring("2026-12-15T12:00:00.001Z"), SessionCase::Valid},
        {"fraction before now", session_expiring("2026-12-15T11:59:59.999Z"), SessionCase::Expired},
        {"offset makes it past", session_expiring("2026-12-15T13:59:59+02:00"),
         SessionCase::Expired},
        {"offset makes it future", session_expiring("2026-12-15T11:00:01-01:00"),
         SessionCase::Valid},
        {"space separator", session_expiring("2026-12-15 11:59:59Z"), SessionCase::Expired},
        {"lower-case t", session_expiring("2026-12-15t12:00:01Z"), SessionCase::Valid},
        {"not a date", session_expiring("tomorrow"), SessionCase::Valid},
        {"no offset", session_expiring("2000-01-01T00:00:00"), SessionCase::Valid},
        {"no image", session_expiring("2030-01-01T00:00:00Z", ""), SessionCase::Valid},
        {"no user", R"({"token":"t","expiresAt":"2000-01-01T00:00:00Z"})", SessionCase::Error,
         "Failed to parse auth file: "},
        {"token only", R"({"token":"t"})", SessionCase::Error, "Failed to parse auth file: "},
        {"not JSON", "{", SessionCase::Error, "Failed to parse auth file: "},
        {"unreadable", "<dir>", SessionCase::Error, "Failed to read auth file: "},
        {"not UTF-8", "{\"token\":\"t\xff\"}", SessionCase::Error,
         "Failed to read auth file: stream did not contain valid UTF-8"},
        {"nested past the limit",
         R"({"token":"t","expiresAt":"x","user":{"id":"u","name":"n","email":"e","image":null},)"
         R"("extra":[[[[[[[[[[[[[[[[]]]]]]]]]]]]]]]]})",
         SessionCase::Error, "Failed to parse auth file: nesting too deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.logs.clear();
        // Each case starts with no file; remove_all also clears a directory left by the previous
        // case.
        fs::remove_all(s.auth_file());
        if (c.file == "<dir>") {
            fs::create_directories(s.auth_file());
        } else if (c.file) {
            s.write_auth(*c.file);
        }
        auto reply = s.call("auth_get_session");
        switch (c.outcome) {
            case SessionCase::Valid: {
                ASSERT_TRUE(reply) << reply.error();
                json expected = json::parse(*c.file);
                // A session stored without image comes back with image null.
                if (!expected["user"].contains("image")) expected["user"]["image"] = nullptr;
                EXPECT_EQ(*reply, expected);
                EXPECT_TRUE(fs::exists(s.auth_file()));
                EXPECT_TRUE(s.logs.lines().empty());
                break;
            }
            case SessionCase::Null:
                EXPECT_EQ(reply, json(nullptr));
                EXPECT_TRUE(s.logs.lines().empty());
                break;
            case SessionCase::Expired:
                EXPECT_EQ(reply, json(nullptr));
                EXPECT_FALSE(fs::exists(s.auth_file()));
                EXPECT_EQ(s.logs.lines(),
                          (std::vector<LogLine>{
                              {kTarget, log::Level::Info, "Auth: session expired, clearing"}}));
                s.logs.clear();
                // The second read finds no file and answers null without logging.
                EXPECT_EQ(s.call("auth_get_session"), json(nullptr));
                EXPECT_TRUE(s.logs.lines().empty()) << "a second call logs nothing";
                break;
            case SessionCase::Error:
                ASSERT_FALSE(reply);
                EXPECT_EQ(reply.error()["type"], "IoError");
                EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with(c.error_prefix))
                    << reply.error();
                // Read and parse failures keep the file.
                EXPECT_TRUE(fs::exists(s.auth_file())) << "the file is kept";
                break;
        }
    }
}

// ---- auth_sign_out -----------------------------------------------------------------------------

TEST_F(AuthTest, SignOutDeletesTheSessionAndAlwaysLogs) {
    struct Case {
        const char* name;
        std::optional<std::string> file;  // "<dir>": a non-empty directory that cannot be removed
        bool fails;
    };
    const Case cases[] = {
        {"signed in", kSession, false},
        {"no file", std::nullopt, false},
        {"expired session", session_expiring("2000-01-01T00:00:00Z"), false},
        {"undeletable", "<dir>", true},
    };
    const std::vector<LogLine> signed_out{{kTarget, log::Level::Info, "Auth: signed out"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        s.logs.clear();
        fs::remove_all(s.auth_file());
        if (c.file == "<dir>") {
            // The inner entry keeps the directory non-empty, so deleting it fails.
            fs::create_directories(s.auth_file() / "inner");
        } else if (c.file) {
            s.write_auth(*c.file);
        }
        auto reply = s.call("auth_sign_out");
        // A failed delete logs nothing; every other case, including no file and an expired
        // session, logs the sign-out line.
        if (c.fails) {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error()["type"], "IoError");
            EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with(
                "Failed to delete auth file: "));
            EXPECT_TRUE(s.logs.lines().empty());
        } else {
            EXPECT_EQ(reply, json(nullptr));
            EXPECT_FALSE(fs::exists(s.auth_file()));
            EXPECT_EQ(s.logs.lines(), signed_out);
        }
    }
    // Across all cases, no request reached the service.
    EXPECT_TRUE(s.service.requests().empty()) << "sign-out does not call the service";
}

}  // namespace
}  // namespace zorvik
