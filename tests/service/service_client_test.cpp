/*
 * Checks the service client, from mapping failed answers to typed errors, through building each
 * endpoint's request, to sending it. Error mapping, body decoding and token reading are driven by
 * tables, with SCOPED_TRACE naming the failing row. Request tests point the SERVICE_BASE_URL
 * setting at a FakeService and compare what it recorded. The transport tests use a socket that
 * never answers, a gigabyte chunked answer and a trickling answer to show that each call ends with
 * an error instead of hanging or holding the body.
 */
#include "service/service_client.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <future>

#include "service/fake_service.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"

namespace zorvik {
namespace {

using test::Answer;
using test::FakeService;
using test::Harness;

// ---- Failed answers ---------------------------------------------------------------------------

struct MapperCase {
    std::uint16_t status;
    json body;
    WorkspaceError workspace;
    DeployError deploy;
};

// The rows show that the two mappings differ: 404 is NotFound for workspaces but a ServerError
// carrying "gone" for deploys, and 409 is SlugTaken only for deploys. The workspace side takes
// only a string error member. The deploy side prefers a non-empty message, then a string error,
// then a bare string body, so {"error":"taken","message":""} gives "taken". A non-string or absent
// text gives the fixed fallback, while an empty error string is kept as is.
TEST(ServiceErrors, StatusAndBodyMapToTypedErrors) {
    using W = WorkspaceError;
    using D = DeployError;
    // This is the fallback text expected whenever no usable string is found in the body.
    const std::string none = "Server error (no details)";
    const MapperCase cases[] = {
        {401, json{{"error", "bad token"}}, W(W::NotAuthenticated), D(D::NotAuthenticated)},
        {404, json{{"error", "gone"}}, W(W::NotFound), D(D::ServerError, "gone")},
        {409, json{{"error", "taken"}}, W(W::ServerError, "taken"), D(D::SlugTaken, "taken")},
        {409, json("plain"), W(W::ServerError, none), D(D::SlugTaken, "plain")},
        {500, json("plain"), W(W::ServerError, none), D(D::ServerError, "plain")},
        {500, json{{"error", 5}}, W(W::ServerError, none), D(D::ServerError, none)},
        {500, json::object(), W(W::ServerError, none), D(D::ServerError, none)},
        {500, json{{"error", ""}}, W(W::ServerError, ""), D(D::ServerError, "")},
        {500, json::array({"x"}), W(W::ServerError, none), D(D::ServerError, none)},
        {300, json{{"error", "moved"}}, W(W::ServerError, "moved"), D(D::ServerError, "moved")},
        {400, json{{"message", "m"}}, W(W::ServerError, none), D(D::ServerError, "m")},
        {409,
         json{{"error", "Slug already taken"},
              {"message", "This name is already taken. Please choose another."}},
         W(W::ServerError, "Slug already taken"),
         D(D::SlugTaken, "This name is already taken. Please choose another.")},
        {409, json{{"error", "taken"}, {"message", ""}}, W(W::ServerError, "taken"),
         D(D::SlugTaken, "taken")},
    };
    for (const auto& c : cases) {
        // The trace names the status and the dumped body, so a failing row can be told apart.
        SCOPED_TRACE(testing::Message() << c.status << " " << c.body.dump());
        EXPECT_EQ(workspace_error_from_status(c.status, c.body), c.workspace);
        EXPECT_EQ(deploy_error_from_status(c.status, c.body), c.deploy);
    }
}

// A body that is not one well-formed JSON value reads as the same error object; this includes an
// empty body, HTML, truncated JSON and an object that repeats a key. Valid JSON, even a bare
// string, comes back unchanged.
TEST(ServiceErrors, FailedBodyThatIsNotJsonReadsAsEmptyResponseBody) {
    const json empty{{"error", "Empty response body"}};
    const std::pair<std::string, json> cases[] = {
        {"", empty},
        {"<html>oops</html>", empty},
        {"{\"error\":", empty},
        {R"({"error":"a","error":"b"})", empty},
        {R"({"error":"nope"})", json{{"error", "nope"}}},
        {R"("text")", json("text")},
    };
    for (const auto& [body, expected] : cases) {
        HttpResponse r;
        r.status = 500;
        r.body = body;
        EXPECT_EQ(failed_answer_body(r), expected) << body;
    }
}

// A code without a standard phrase, such as 299, gets the placeholder text after the number.
TEST(ServiceErrors, StatusLineCarriesTheStandardReasonPhrase) {
    const std::pair<long, std::string> cases[] = {
        {400, "400 Bad Request"},           {404, "404 Not Found"},
        {500, "500 Internal Server Error"}, {418, "418 I'm a teapot"},
        {299, "299 <unknown status code>"}, {503, "503 Service Unavailable"},
    };
    for (const auto& [status, text] : cases) EXPECT_EQ(status_line(status), text);
}

// Latin-1 input, whether named ISO-8859-1 or as a quoted latin1, is converted to UTF-8, so byte E9
// becomes C3 A9. Without a charset, UTF-8 is assumed, and an invalid byte such as FF becomes the
// replacement character EF BF BD.
TEST(ServiceErrors, BodyTextFollowsTheDeclaredCharset) {
    struct Case {
        std::string content_type;
        std::string body;
        std::string text;
    };
    const Case cases[] = {
        {"", "plain", "plain"},
        {"text/plain; charset=ISO-8859-1", "caf\xe9", "caf\xc3\xa9"},
        {"text/plain; charset=\"latin1\"", "\xe9t\xe9", "\xc3\xa9t\xc3\xa9"},
        {"text/plain; charset=utf-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"text/plain", "bad \xff byte", "bad \xef\xbf\xbd byte"},
    };
    for (const auto& c : cases) {
        HttpResponse r;
        r.body = c.body;
        // Only rows that declare a type get a header, so the first row covers a response without
        // any Content-Type.
        if (!c.content_type.empty()) r.headers.emplace_back("content-type", c.content_type);
        EXPECT_EQ(body_text(r), c.text) << c.content_type;
    }
}

// ---- The session token ------------------------------------------------------------------------

struct TokenCase {
    const char* name;
    std::optional<std::string> file;  // nullopt: no auth.json; "<dir>": a directory in its place
    std::optional<std::string> token;
    std::string error_prefix;  // non-empty: read_auth_token fails with this prefix
};

// Each row is checked three ways. A read failure makes both wrappers a ServerError with the same
// message. A readable file without a string token reads as no token, and both wrappers report
// NotAuthenticated. A string token comes back from all three. The expiry is not looked at, so an
// expired session still yields its token.
TEST(AuthToken, ReadsOnlyAStringTokenMember) {
    const TokenCase cases[] = {
        {"no file", std::nullopt, std::nullopt, ""},
        {"token only", R"({"token":"abc"})", "abc", ""},
        {"expired session still yields its token",
         R"({"token":"old","expiresAt":"2000-01-01T00:00:00Z","user":{}})", "old", ""},
        {"numeric token", R"({"token":5})", std::nullopt, ""},
        {"null token", R"({"token":null})", std::nullopt, ""},
        {"no token member", R"({"user":{}})", std::nullopt, ""},
        {"array", R"(["token"])", std::nullopt, ""},
        {"string", R"("abc")", std::nullopt, ""},
        {"not JSON", "{token", std::nullopt, "Failed to parse auth file: "},
        {"empty file", "", std::nullopt, "Failed to parse auth file: "},
        {"unreadable", "<dir>", std::nullopt, "Failed to read auth file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        const fs::path file = h.paths.data_dir() / "auth.json";
        // A directory at the file's path makes reading fail before any parsing, giving the
        // read-error prefix rather than the parse one.
        if (c.file == "<dir>") {
            fs::create_directories(file);
        } else if (c.file) {
            ASSERT_TRUE(write_file_atomic(file, temp_sibling(file), *c.file));
        }
        auto token = read_auth_token(h.paths);
        auto ws = workspace_auth_token(h.paths);
        auto dp = deploy_auth_token(h.paths);
        if (!c.error_prefix.empty()) {
            ASSERT_FALSE(token);
            EXPECT_TRUE(token.error().starts_with(c.error_prefix)) << token.error();
            ASSERT_FALSE(ws);
            EXPECT_EQ(ws.error(), WorkspaceError(WorkspaceError::ServerError, token.error()));
            ASSERT_FALSE(dp);
            EXPECT_EQ(dp.error(), DeployError(DeployError::ServerError, token.error()));
        } else if (!c.token) {
            ASSERT_TRUE(token);
            EXPECT_EQ(*token, std::nullopt);
            ASSERT_FALSE(ws);
            EXPECT_EQ(ws.error(), WorkspaceError(WorkspaceError::NotAuthenticated));
            ASSERT_FALSE(dp);
            EXPECT_EQ(dp.error(), DeployError(DeployError::NotAuthenticated));
        } else {
            ASSERT_TRUE(token);
            EXPECT_EQ(*token, c.token);
            EXPECT_EQ(ws, *c.token);
            EXPECT_EQ(dp, *c.token);
        }
    }
}

class NoDataDir final : public AppPaths {
  public:
    // Every path is empty and there is no home directory, so no data directory can be found.
    fs::path data_dir() const override { return {}; }
    fs::path log_dir() const override { return {}; }
    fs::path resource_dir() const override { return {}; }
    fs::path temp_dir() const override { return {}; }
    std::optional<fs::path> home_dir() const override { return std::nullopt; }
};

// An empty data directory is an error of the server kind, not a missing sign-in.
TEST(AuthToken, UnusableDataDirectoryIsAServerError) {
    NoDataDir paths;
    auto ws = workspace_auth_token(paths);
    ASSERT_FALSE(ws);
    EXPECT_EQ(ws.error().kind, WorkspaceError::ServerError);
    EXPECT_TRUE(ws.error().message.starts_with("Failed to get app data dir: "))
        << ws.error().message;
    auto dp = deploy_auth_token(paths);
    ASSERT_FALSE(dp);
    EXPECT_EQ(dp.error().kind, DeployError::ServerError);
}

// ---- Request forms ----------------------------------------------------------------------------

struct EndpointCase {
    const char* name;
    std::function<std::expected<ApiRequest, std::string>(const Settings&)> build;
    std::string method;
    std::string target;
    std::optional<std::string> body;  // exact bytes; nullopt: no body, no Content-Type
    bool authorized;
};

// Wraps builders that return ApiRequest directly, so every row's build yields the same expected
// type as the builders that can refuse an id.
std::expected<ApiRequest, std::string> ok(ApiRequest r) { return r; }

// Each row gets its own FakeService with a route only for the expected method and target, so a
// wrong path is answered with 418 and the status check fails. Reserved characters in an id are
// percent-encoded, so "a/b c?d#e%" becomes a%2Fb%20c%3Fd%23e%25. A non-ASCII slug is encoded by
// its UTF-8 bytes as caf%C3%A9, and the exchange code keeps its spaces.
TEST(ServiceRequests, EveryEndpointSendsItsMethodPathHeadersAndBody) {
    const EndpointCase cases[] = {
        {"exchange", [](const Settings& s) { return ok(exchange_code_request(s, " a b ")); },
         "POST", "/api/auth/desktop/exchange", R"({"code":" a b "})", false},
        {"list", [](const Settings& s) { return ok(list_workspaces_request(s, "tok")); }, "GET",
         "/api/workspaces", std::nullopt, true},
        {"start", [](const Settings& s) { return start_workspace_request(s, "tok", "w1"); }, "POST",
         "/api/workspaces/w1/start", std::nullopt, true},
        {"stop", [](const Settings& s) { return stop_workspace_request(s, "tok", "w1"); }, "POST",
         "/api/workspaces/w1/stop", std::nullopt, true},
        {"delete", [](const Settings& s) { return delete_workspace_request(s, "tok", "w1"); },
         "DELETE", "/api/workspaces/w1", std::nullopt, true},
        {"deploy token",
         [](const Settings& s) { return deploy_token_request(s, "tok", "my-site"); }, "GET",
         "/api/workspaces/by-slug/my-site/deploy-token", std::nullopt, true},
        {"create",
         [](const Settings& s) {
             return ok(create_workspace_request(s, "tok", "zeta", "iad", "claude"));
         },
         "POST", "/api/workspaces", R"({"name":"zeta","region":"iad","template":"claude"})", true},
        {"register machine",
         [](const Settings& s) { return register_machine_request(s, "tok", "my-site", "m-1"); },
         "POST", "/api/workspaces/by-slug/my-site/register-machine", R"({"machineId":"m-1"})",
         true},
        {"id with reserved characters",
         [](const Settings& s) { return start_workspace_request(s, "tok", "a/b c?d#e%"); }, "POST",
         "/api/workspaces/a%2Fb%20c%3Fd%23e%25/start", std::nullopt, true},
        {"non-ASCII slug",
         [](const Settings& s) { return register_machine_request(s, "tok", "caf\xc3\xa9", "m"); },
         "POST", "/api/workspaces/by-slug/caf%C3%A9/register-machine", R"({"machineId":"m"})",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService svc;
        svc.route(c.method, c.target, Answer{200, "{}"});
        test::FakeSettings settings;
        settings.set("SERVICE_BASE_URL", svc.base_url());
        auto request = c.build(settings);
        ASSERT_TRUE(request) << request.error();
        auto response = send_api_request(*request);
        ASSERT_TRUE(response) << response.error();
        EXPECT_EQ(response->status, 200);
        auto seen = svc.requests();
        // Exactly one recorded request shows that the client sent the call once.
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].target, c.target);
        // The token goes only into a Bearer authorization header, and the exchange call carries
        // none.
        EXPECT_EQ(seen[0].header("authorization"),
                  c.authorized ? std::optional<std::string>("Bearer tok") : std::nullopt);
        EXPECT_EQ(seen[0].body, c.body.value_or(""));
        EXPECT_EQ(seen[0].header("content-type"),
                  c.body ? std::optional<std::string>("application/json") : std::nullopt);
        EXPECT_EQ(seen[0].header("cookie"), std::nullopt);
        EXPECT_EQ(seen[0].header("expect"), std::nullopt);
    }
}

TEST(ServiceRequests, SignInPageIsTheOriginFollowedByItsPath) {
    test::FakeSettings settings;
    settings.set("SERVICE_BASE_URL", "https://service.example");
    EXPECT_EQ(sign_in_page_url(settings), "https://service.example/auth/desktop-login");
}

// These settings have no base URL, so the refusal comes from the id or slug alone: an empty value,
// "." and ".." are each refused while building, before anything is sent.
TEST(ServiceRequests, EmptyOrDotIdOrSlugIsRefusedBeforeSending) {
    test::FakeSettings settings;
    const std::function<std::expected<ApiRequest, std::string>()> builders[] = {
        [&] { return start_workspace_request(settings, "tok", ""); },
        [&] { return stop_workspace_request(settings, "tok", ""); },
        [&] { return delete_workspace_request(settings, "tok", ""); },
        [&] { return deploy_token_request(settings, "tok", ""); },
        [&] { return register_machine_request(settings, "tok", "", "m-1"); },
        [&] { return delete_workspace_request(settings, "tok", ".."); },
        [&] { return deploy_token_request(settings, "tok", "."); },
    };
    for (const auto& build : builders) EXPECT_FALSE(build());
}

// These requests build, but sending refuses them: control characters in the token, which could
// split or corrupt a header line; an origin that does not parse; and plain http to a host other
// than the loopback one. No error may echo the token, and the fake service records nothing.
TEST(ServiceRequests, FailedRequestsSendNothing) {
    FakeService svc;
    test::FakeSettings settings;
    settings.set("SERVICE_BASE_URL", svc.base_url());
    struct Case {
        const char* name;
        ApiRequest request;
    };
    test::FakeSettings broken;
    broken.set("SERVICE_BASE_URL", "not a url");
    test::FakeSettings plain;
    plain.set("SERVICE_BASE_URL", "http://service.example");
    // The NUL row passes a length of 5, so the string keeps the NUL and the x after it.
    const Case cases[] = {
        {"token with CR LF", list_workspaces_request(settings, "tok\r\nX-Injected: 1")},
        {"token with NUL", list_workspaces_request(settings, std::string("tok\0x", 5))},
        {"token with tab", list_workspaces_request(settings, "tok\tx")},
        {"token with DEL", list_workspaces_request(settings, "tok\x7f")},
        {"origin that does not parse", list_workspaces_request(broken, "tok")},
        {"plain http to a remote host", list_workspaces_request(plain, "tok")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto response = send_api_request(c.request);
        ASSERT_FALSE(response);
        EXPECT_EQ(response.error().find("tok"), std::string::npos)
            << "the token must not be echoed";
    }
    EXPECT_TRUE(svc.requests().empty());
}

// Each round replaces the same route. Statuses 300 and 301 come back as answers with their status,
// and success() holds only for 200 through 299.
TEST(ServiceRequests, StatusOutsideTheSuccessRangeIsAnAnswerNotATransportError) {
    FakeService svc;
    test::FakeSettings settings;
    settings.set("SERVICE_BASE_URL", svc.base_url());
    for (int status : {200, 299, 300, 301, 404, 500}) {
        svc.route("GET", "/api/workspaces", Answer{status, "[]"});
        auto response = send_api_request(list_workspaces_request(settings, "tok"));
        ASSERT_TRUE(response) << status;
        EXPECT_EQ(response->status, status);
        EXPECT_EQ(response->success(), status >= 200 && status <= 299) << status;
    }
}

// A service that takes the connection (the kernel's backlog does) and never answers: the call
// ends by itself, so no screen waits for it for good.
TEST(ServiceRequests, AServiceThatNeverAnswersEndsAsATransportError) {
    // Listening without ever accepting lets connections complete through the kernel's backlog of 4
    // while nothing is answered. The port stays zero from the value-initialised address, so bind
    // picks a free one.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(fd, 4), 0);
    ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    test::FakeSettings settings;
    settings.set("SERVICE_BASE_URL", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)));

    auto request = exchange_code_request(settings, "code");
    // The builder sets a positive stall limit. Lowering it to one second makes the call end
    // quickly, and the 60-second wait only bounds the test.
    EXPECT_GT(request.http.stall_seconds, 0);
    request.http.stall_seconds = 1;
    auto pending = std::async(std::launch::async, [&] { return send_api_request(request); });
    bool ended = pending.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    ::close(fd);  // ends a call that would wait for ever, so the test ends either way
    EXPECT_TRUE(ended);
    // get comes after close, so it returns even if the call never ended by itself.
    auto response = pending.get();
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().empty());
}

// On Linux, ru_maxrss is the peak resident size in kilobytes, so a difference measures how far the
// high-water mark rose.
long max_rss_kib() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A gigabyte where a list belongs: the call stops reading at the answer limit, with an error
// that says so, and memory stays far below the body's size.
TEST(ServiceRequests, AnAnswerPastTheSizeLimitIsAnErrorAndIsNotKept) {
    FakeService svc;
    test::FakeSettings settings;
    settings.set("SERVICE_BASE_URL", svc.base_url());
    Answer huge;
    // 1 << 30 bytes is one gibibyte, above kHttpMaxBodyBytes as the expected error shows.
    huge.chunked_bytes = std::uint64_t{1} << 30;
    svc.route("GET", "/api/workspaces", huge);
    const long before = max_rss_kib();
    auto response = send_api_request(list_workspaces_request(settings, "tok"));
    ASSERT_FALSE(response);
    EXPECT_EQ(
        response.error(),
        fmt::format("the answer is larger than {} bytes; it was not read on", kHttpMaxBodyBytes));
    // 256 * 1024 KiB is 256 MiB, a quarter of the body, as the allowed growth of the peak.
    EXPECT_LT(max_rss_kib() - before, 256 * 1024) << "KiB more at the peak";

    // With a limit of 10, "[1, 2, 3, 4]" is 12 bytes and is refused, while "[1, 2, 3]" is 9 bytes
    // and passes.
    settings.set("SERVICE_ANSWER_MAX_BYTES", "10");
    svc.route("GET", "/api/workspaces", Answer{200, "[1, 2, 3, 4]"});
    auto small = send_api_request(list_workspaces_request(settings, "tok"));
    ASSERT_FALSE(small);
    EXPECT_EQ(small.error(), "the answer is larger than 10 bytes; it was not read on");
    svc.route("GET", "/api/workspaces", Answer{200, "[1, 2, 3]"});
    EXPECT_TRUE(send_api_request(list_workspaces_request(settings, "tok")));
}

// A byte now and then keeps the stall limit from firing; the limit of the whole call ends it.
TEST(ServiceRequests, AServiceThatTricklesEndsAtTheCallLimit) {
    FakeService svc;
    test::FakeSettings settings;
    settings.set("SERVICE_BASE_URL", svc.base_url());
    // The limit is 200 ms in all, while a byte every 20 ms keeps the stall limit, counted in
    // seconds, from firing, so only the total limit ends the call.
    settings.set("SERVICE_CALL_TIME_LIMIT_MS", "200");
    Answer trickle;
    trickle.trickle = std::chrono::milliseconds(20);
    svc.route("GET", "/api/workspaces", trickle);
    auto request = list_workspaces_request(settings, "tok");
    EXPECT_EQ(request.http.time_limit, std::chrono::milliseconds(200));
    auto pending = std::async(std::launch::async, [&] { return send_api_request(request); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto response = pending.get();
    ASSERT_FALSE(response);
    EXPECT_EQ(response.error(), "the transfer did not end within 200 ms, its limit in all");

    // Without the setting, the default kHttpTimeLimit applies.
    EXPECT_EQ(list_workspaces_request(test::FakeSettings(), "tok").http.time_limit, kHttpTimeLimit);
}

TEST(ServiceRequests, UnreachableServiceIsATransportError) {
    test::FakeSettings settings;
    // The port bound and then closed by unreachable_base_url refuses connections, and that must
    // end as a non-empty error.
    settings.set("SERVICE_BASE_URL", test::unreachable_base_url());
    auto response = send_api_request(list_workspaces_request(settings, "tok"));
    ASSERT_FALSE(response);
    EXPECT_FALSE(response.error().empty());
}

}  // namespace
}  // namespace zorvik
