/*
 * Tests the workspace commands through a service harness. Each command is called through s.call
 * with JSON arguments and answered by a fake HTTP service that is routed by method and target. The
 * test then checks the reply, the requests the service recorded and the log lines it captured.
 * Before each test the fixture registers the commands and writes an auth file holding token tok-1,
 * so every request that is sent must carry that bearer token. Cases cover percent-encoding of ids,
 * mapping of statuses and bodies to typed errors, and refusing to send when the token or id is
 * unusable. They also cover strict parsing of the list and remove_managed_deploy, which lists
 * workspaces, deletes the first whose slug matches and then clears the project's link.
 */
#include "commands/workspaces.hpp"

#include <gtest/gtest.h>

#include "commands/projects.hpp"
#include "service/service_fixture.hpp"

namespace zorvik {
namespace {

using test::Answer;
using test::error_of;
using test::LogLine;

// One workspace with all eleven keys set. The list tests parse it and change or remove members
// through workspace_with, so its key count is the count every list reply is checked against.
const std::string kWorkspace =
    R"({"id":"w1","name":"Alpha","slug":"alpha","machineState":"started",)"
    R"("region":"iad","template":"claude","errorMessage":"disk full",)"
    R"("suspendedAt":"2026-12-01T00:00:00Z","suspendReason":"idle",)"
    R"("createdAt":"2026-11-01T00:00:00Z","updatedAt":"2026-12-02T00:00:00Z"})";

class WorkspacesTest : public testing::Test {
  protected:
    // Registration must happen before any s.call. Tests that need a missing or broken token remove
    // or overwrite the auth file written here.
    void SetUp() override {
        register_workspaces_commands(s.d);
        s.write_auth(R"({"token":"tok-1"})");
    }
    test::ServiceHarness s;
};

// ---- Requests ----------------------------------------------------------------------------------

TEST_F(WorkspacesTest, EachCommandSendsOneAuthorisedRequest) {
    struct Case {
        const char* command;
        std::string id;
        std::string method;
        std::string target;
        json answer;
    };
    // An empty id means the command is called with an empty object. The last two rows show the id
    // is encoded as one path segment: '/' becomes %2F, space %20, '?' %3F and '=' %3D. So '../w 1'
    // cannot climb out of /api/workspaces, and 'w1/stop?x=1' cannot add a segment or a query.
    const Case cases[] = {
        {"list_workspaces", "", "GET", "/api/workspaces", json::array()},
        {"start_workspace", "w1", "POST", "/api/workspaces/w1/start", nullptr},
        {"stop_workspace", "w1", "POST", "/api/workspaces/w1/stop", nullptr},
        {"delete_workspace", "w1", "DELETE", "/api/workspaces/w1", nullptr},
        {"delete_workspace", "../w 1", "DELETE", "/api/workspaces/..%2Fw%201", nullptr},
        {"stop_workspace", "w1/stop?x=1", "POST", "/api/workspaces/w1%2Fstop%3Fx%3D1/stop",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        // A fresh fake service for each case, selected through the SERVICE_BASE_URL setting, so
        // requests() holds only this case's traffic.
        test::FakeService svc;
        s.h.settings.set("SERVICE_BASE_URL", svc.base_url());
        // Every route answers 200 with '[]'. list_workspaces passes that array on, while the three
        // actions still reply null.
        svc.route(c.method, c.target, Answer{200, "[]"});
        json args = c.id.empty() ? json::object() : json{{"id", c.id}};
        EXPECT_EQ(s.call(c.command, args), c.answer);
        auto seen = svc.requests();
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0].method, c.method);
        EXPECT_EQ(seen[0].target, c.target);
        EXPECT_EQ(seen[0].header("authorization"), "Bearer tok-1");
        // The requests carry no body, and so no content-type header.
        EXPECT_EQ(seen[0].body, "");
        EXPECT_EQ(seen[0].header("content-type"), std::nullopt);
    }
    // Checked once after every case: the successful requests and replies above wrote no log line.
    EXPECT_TRUE(s.logs.lines().empty()) << "workspace commands log nothing";
}

// Each answer is served on both the list route and the stop route, so one table shows how a
// reading command and an action command map the same answer.
TEST_F(WorkspacesTest, FailedAnswersMapThroughTheWorkspaceMapper) {
    struct Case {
        Answer answer;
        json list;    // reply of list_workspaces (success value or error)
        json action;  // reply of stop_workspace
        bool list_ok, action_ok;
    };
    // Expected for an error status whose body gives no usable error string: the body is a bare
    // JSON string, or its error member is a number.
    const json none = error_of("ServerError", "Server error (no details)");
    // Any 2xx counts as success, so 299 acts like 200. A 2xx body that is not JSON, or a 204 with
    // no body, fails the list's parse, yet stop_workspace still replies null. Outside 2xx, 401 and
    // 404 map to NotAuthenticated and NotFound without a message. Other statuses, 300 included,
    // map to ServerError carrying the body's error string, even an empty one. An empty or non-JSON
    // body becomes 'Empty response body'.
    const Case cases[] = {
        {{200, "[]"}, json::array(), nullptr, true, true},
        {{299, "[]"}, json::array(), nullptr, true, true},
        {{200, "not json", "text/plain"}, json(), nullptr, false, true},
        {{204, ""}, json(), nullptr, false, true},
        {{300, R"({"error":"moved"})"},
         error_of("ServerError", "moved"),
         error_of("ServerError", "moved"),
         false,
         false},
        {{401, R"({"error":"expired"})"},
         error_of("NotAuthenticated"),
         error_of("NotAuthenticated"),
         false,
         false},
        {{404, R"({"error":"no such workspace"})"},
         error_of("NotFound"),
         error_of("NotFound"),
         false,
         false},
        {{409, R"({"error":"busy"})"},
         error_of("ServerError", "busy"),
         error_of("ServerError", "busy"),
         false,
         false},
        {{500, ""},
         error_of("ServerError", "Empty response body"),
         error_of("ServerError", "Empty response body"),
         false,
         false},
        {{500, "<html>down</html>", "text/html"},
         error_of("ServerError", "Empty response body"),
         error_of("ServerError", "Empty response body"),
         false,
         false},
        {{500, R"("just text")"}, none, none, false, false},
        {{502, R"({"error":7})"}, none, none, false, false},
        {{503, R"({"error":""})"},
         error_of("ServerError", ""),
         error_of("ServerError", ""),
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.answer.status << " " << c.answer.body);
        // The fixture's shared service is re-routed in every case, so each case's answer replaces
        // the previous one.
        s.service.route("GET", "/api/workspaces", c.answer);
        s.service.route("POST", "/api/workspaces/w1/stop", c.answer);
        auto list = s.call("list_workspaces");
        if (c.list_ok) {
            EXPECT_EQ(list, c.list);
        } else if (c.list.is_null()) {
            ASSERT_FALSE(list);
            EXPECT_EQ(list.error()["type"], "ServerError");
            EXPECT_TRUE(list.error()["message"].get<std::string>().starts_with(
                "Failed to parse response: "));
        } else {
            EXPECT_EQ(list, std::unexpected(c.list));
        }
        auto action = s.call("stop_workspace", {{"id", "w1"}});
        if (c.action_ok) {
            EXPECT_EQ(action, json(nullptr));
        } else {
            EXPECT_EQ(action, std::unexpected(c.action));
        }
    }
}

TEST_F(WorkspacesTest, NothingIsSentWithoutAUsableToken) {
    struct Case {
        const char* name;
        std::optional<std::string> file;
        json error;  // exact, or only the type when it has a message prefix
        std::string message_prefix;
    };
    // A missing file, a numeric token and a file without a token all give plain NotAuthenticated.
    // A file that does not parse gives a ServerError with a prefixed message. A token holding CR
    // LF fails as a NetworkError while connecting, so its line break never reaches the service as
    // header text.
    const Case cases[] = {
        {"signed out", std::nullopt, error_of("NotAuthenticated"), ""},
        {"numeric token", R"({"token":5})", error_of("NotAuthenticated"), ""},
        {"no token member", R"({"expiresAt":"2030-01-01T00:00:00Z"})", error_of("NotAuthenticated"),
         ""},
        {"broken file", "{", json(), "Failed to parse auth file: "},
        {"token with a line break", R"({"token":"a\r\nX-Other: 1"})", json(),
         "Failed to connect: "},
    };
    const std::pair<const char*, json> commands[] = {
        {"list_workspaces", json::object()},
        {"start_workspace", {{"id", "w1"}}},
        {"stop_workspace", {{"id", "w1"}}},
        {"delete_workspace", {{"id", "w1"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // std::filesystem::remove returns false for an absent file, so every case starts from no
        // file, and the signed-out case stays that way.
        fs::remove(s.auth_file());
        if (c.file) s.write_auth(*c.file);
        for (const auto& [command, args] : commands) {
            SCOPED_TRACE(command);
            auto reply = s.call(command, args);
            ASSERT_FALSE(reply);
            if (c.message_prefix.empty()) {
                EXPECT_EQ(reply.error(), c.error);
            } else {
                EXPECT_TRUE(
                    reply.error()["message"].get<std::string>().starts_with(c.message_prefix))
                    << reply.error();
                // The expected type follows from the prefix: connect failures are NetworkError,
                // and auth-file parse failures are ServerError.
                EXPECT_EQ(reply.error()["type"], c.message_prefix.starts_with("Failed to connect")
                                                     ? "NetworkError"
                                                     : "ServerError");
            }
        }
    }
    // Checked after all cases and all four commands: the fixture's service must have recorded no
    // request at all.
    EXPECT_TRUE(s.service.requests().empty());
}

TEST_F(WorkspacesTest, EmptyOrDotIdIsNotFoundWithoutARequest) {
    for (const char* command : {"start_workspace", "stop_workspace", "delete_workspace"}) {
        // Percent-encoding leaves '.' and '..' unchanged, and they would then name the collection
        // or its parent. So these ids, and the empty one, are answered NotFound before any request
        // is made.
        for (const char* id : {"", ".", ".."}) {
            EXPECT_EQ(s.call(command, {{"id", id}}), std::unexpected(error_of("NotFound")))
                << command << " " << id;
        }
    }
    EXPECT_TRUE(s.service.requests().empty());
}

TEST_F(WorkspacesTest, UnreachableServiceIsANetworkError) {
    // Only this test changes the base URL; the connection failure must surface as a NetworkError
    // with the 'Failed to connect: ' prefix.
    s.h.settings.set("SERVICE_BASE_URL", test::unreachable_base_url());
    auto reply = s.call("delete_workspace", {{"id", "w1"}});
    ASSERT_FALSE(reply);
    EXPECT_EQ(reply.error()["type"], "NetworkError");
    EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with("Failed to connect: "));
}

// ---- The list ----------------------------------------------------------------------------------

json workspace_with(std::initializer_list<std::pair<const char*, json>> changes,
                    std::initializer_list<const char*> removed = {}) {
    // Sets each changed key, adding it if absent, then erases each removed key. Erasing a key that
    // is not present leaves the object as it was.
    json w = json::parse(kWorkspace);
    for (const auto& [k, v] : changes) w[k] = v;
    for (const char* k : removed) w.erase(k);
    return w;
}

// A slug that is no DNS label is no host; that workspace is still listed (the interface shows
// it without a link), and every other one keeps its controls.
TEST_F(WorkspacesTest, ASlugThatIsNoDnsLabelHidesNoOtherWorkspace) {
    // Each bad slug breaks the label rules in its own way. They contain URL characters, a colon, a
    // space, upper case, or an escape byte; one is empty, one starts with a hyphen, and one is 64
    // characters long.
    for (const std::string& bad :
         std::vector<std::string>{"evil.example/#", "x@evil.example?", "a:b", "my site", "Shop", "",
                                  "-x", std::string(64, 'a'), "bad\x1b[31m"}) {
        SCOPED_TRACE(bad);
        const json list = json::array({workspace_with({{"id", "w1"}, {"slug", "shop"}}),
                                       workspace_with({{"id", "w2"}, {"slug", bad}}),
                                       workspace_with({{"id", "w3"}, {"slug", "blog"}})});
        s.service.route("GET", "/api/workspaces", Answer{200, list.dump()});
        // Logs are cleared per case, so each case must produce exactly its own single warning.
        s.logs.clear();
        auto reply = s.call("list_workspaces");
        ASSERT_TRUE(reply) << reply.error();
        // The list comes back unchanged, the bad workspace included, and its neighbours w1 and w3
        // are unaffected.
        EXPECT_EQ(*reply, list);
        // The warning names the workspace by id and quotes the slug after log::escape_control, so
        // the escape byte in the last case is never written raw.
        EXPECT_EQ(s.logs.lines(),
                  (std::vector<LogLine>{{"zorvik_lib::commands::workspaces", log::Level::Warn,
                                         "Workspace 'w2' has a slug that is no DNS label: \"" +
                                             log::escape_control(bad) + "\""}}));
    }
}

TEST_F(WorkspacesTest, ListIsParsedStrictlyAndAnsweredWithElevenKeys) {
    const json full = json::parse(kWorkspace);
    // The full workspace with its three optional members null. Absent and null optionals both come
    // back as null, which keeps every reply at eleven keys.
    const json bare = workspace_with(
        {{"errorMessage", nullptr}, {"suspendedAt", nullptr}, {"suspendReason", nullptr}});
    struct Case {
        const char* name;
        std::string body;
        std::optional<json> answer;  // nullopt: "Failed to parse response: ..."
    };
    // Extra members such as machineToken are dropped from the reply. Any of the following fails
    // the whole list with a parse error rather than skipping the entry: a missing or null required
    // member, a wrong type in a required or optional member, a non-object element, a top-level
    // object, or a duplicated key.
    const Case cases[] = {
        {"empty", "[]", json::array()},
        {"full", "[" + kWorkspace + "]", json::array({full})},
        {"optionals absent",
         "[" + workspace_with({}, {"errorMessage", "suspendedAt", "suspendReason"}).dump() + "]",
         json::array({bare})},
        {"optionals null", "[" + bare.dump() + "]", json::array({bare})},
        {"extra members dropped",
         "[" + workspace_with({{"machineToken", "secret"}, {"extra", json::array()}}).dump() + "]",
         json::array({full})},
        {"order kept",
         "[" + workspace_with({{"id", "w2"}}).dump() + "," + workspace_with({{"id", "w1"}}).dump() +
             "]",
         json::array({workspace_with({{"id", "w2"}}), workspace_with({{"id", "w1"}})})},
        {"missing createdAt",
         "[" + kWorkspace + "," + workspace_with({}, {"createdAt"}).dump() + "]", std::nullopt},
        {"null required text", "[" + workspace_with({{"machineState", nullptr}}).dump() + "]",
         std::nullopt},
        {"numeric id", "[" + workspace_with({{"id", 5}}).dump() + "]", std::nullopt},
        {"numeric optional", "[" + workspace_with({{"errorMessage", 5}}).dump() + "]",
         std::nullopt},
        {"element not an object", "[" + kWorkspace + ",\"w2\"]", std::nullopt},
        {"object instead of array", kWorkspace, std::nullopt},
        {"duplicate key", R"([{"id":"a","id":"b"}])", std::nullopt},
    };
    std::vector<Case> all(std::begin(cases), std::end(cases));
    // A 63-character slug parses and is returned unchanged; the slug test above shows that 64
    // characters draws a warning.
    all.push_back({"63-character slug",
                   "[" + workspace_with({{"slug", std::string(63, 'a')}}).dump() + "]",
                   json::array({workspace_with({{"slug", std::string(63, 'a')}})})});
    for (const auto& c : all) {
        SCOPED_TRACE(c.name + (": " + c.body));
        s.service.route("GET", "/api/workspaces", Answer{200, c.body});
        auto reply = s.call("list_workspaces");
        if (c.answer) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(*reply, *c.answer);
            // Each returned workspace has exactly the eleven keys, whatever extra members the body
            // carried.
            for (const auto& w : *reply) EXPECT_EQ(w.size(), 11u);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error()["type"], "ServerError");
            EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with(
                "Failed to parse response: "))
                << reply.error();
        }
    }
}

// ---- remove_managed_deploy ---------------------------------------------------------------------

constexpr const char* kDeployTarget = "zorvik_lib::commands::deploy";

class RemoveManagedDeployTest : public WorkspacesTest {
  protected:
    void SetUp() override {
        WorkspacesTest::SetUp();
        // Every test in this fixture starts from the same two linked projects.
        reset_projects();
    }

    // Two projects, each linked to its own managed site.
    void reset_projects() {
        ProjectsFile file;
        for (const char* id : {"p1", "p2"}) {
            Project p;
            p.id = id;
            p.name = id;
            p.slug = id;
            p.path = (s.h.paths.data_dir() / "projects" / id).string();
            // Only deployed_slug is read back by these tests; the other fields give save_projects
            // a complete project.
            p.port = 3100;
            p.deployed_slug = std::string("site-") + id;
            p.created_at = "2026-12-15T12:00:00+00:00";
            file.projects.push_back(p);
        }
        file.next_port = 3102;
        // On failure, ASSERT_TRUE inside this void helper returns from the helper, not from the
        // calling test.
        ASSERT_TRUE(save_projects(s.h.ctx, file));
    }

    // Reloads the projects file from disk on every call, so it sees what remove_managed_deploy
    // saved. It throws if the file or the project is missing, and gtest reports that as a test
    // failure.
    std::optional<std::string> deployed_slug(const char* id) {
        auto file = load_projects(s.h.ctx);
        if (!file || !file->find(id)) throw std::runtime_error("project missing");
        return file->find(id)->deployed_slug;
    }

    // Targets of the DELETE requests the fixture's shared service has seen, in the order they
    // arrived.
    std::vector<std::string> deletes() const {
        std::vector<std::string> out;
        for (const auto& r : s.service.requests()) {
            if (r.method == "DELETE") out.push_back(r.target);
        }
        return out;
    }
};

// A minimal list entry. Either member may be a non-string, which lets the cases feed ids of the
// wrong type.
json ws(json id, json slug) { return json{{"id", std::move(id)}, {"slug", std::move(slug)}}; }

TEST_F(RemoveManagedDeployTest, DeletesTheFirstMatchingWorkspaceThenClearsTheLink) {
    struct Case {
        const char* name;
        Answer list;
        int delete_status;
        std::vector<std::string> expected_deletes;
        std::optional<json> error;  // nullopt: null answer and the link cleared
    };
    // 'junk' and 5 are not objects, and w0's slug differs, so all three are passed over without
    // failing the lookup. w1 is the first exact match, and w2, the second match, must never be
    // deleted.
    const json list_a =
        json::array({"junk", 5, ws("w0", "other"), ws("w1", "site-p1"), ws("w2", "site-p1")});
    // A delete answered 404 or any 2xx counts as removed and clears the link. Matching is exact: a
    // different case or a trailing space is no match, and no match clears the link with no delete.
    // A first match with a numeric id stops the search with no delete. Other delete statuses give
    // a message naming the status and its reason phrase. Any failed list status gives 'Failed to
    // list workspaces'. An empty id fails before any delete. Every error keeps the link.
    const Case cases[] = {
        {"first of two matches", {200, list_a.dump()}, 200, {"/api/workspaces/w1"}, std::nullopt},
        {"delete answered 404", {200, list_a.dump()}, 404, {"/api/workspaces/w1"}, std::nullopt},
        {"delete answered 299", {200, list_a.dump()}, 299, {"/api/workspaces/w1"}, std::nullopt},
        {"no match", {200, json::array({ws("w0", "other")}).dump()}, 200, {}, std::nullopt},
        {"case differs", {200, json::array({ws("w1", "Site-P1")}).dump()}, 200, {}, std::nullopt},
        {"untrimmed slug",
         {200, json::array({ws("w1", "site-p1 ")}).dump()},
         200,
         {},
         std::nullopt},
        {"first match has a numeric id",
         {200, json::array({ws(7, "site-p1"), ws("w2", "site-p1")}).dump()},
         200,
         {},
         std::nullopt},
        {"id needing encoding",
         {200, json::array({ws("w/1 x", "site-p1")}).dump()},
         200,
         {"/api/workspaces/w%2F1%20x"},
         std::nullopt},
        {"delete answered 500",
         {200, list_a.dump()},
         500,
         {"/api/workspaces/w1"},
         error_of("ServerError", "Failed to delete workspace (status 500 Internal Server Error)")},
        {"delete answered 401",
         {200, list_a.dump()},
         401,
         {"/api/workspaces/w1"},
         error_of("ServerError", "Failed to delete workspace (status 401 Unauthorized)")},
        {"list answered 401",
         {401, R"({"error":"expired"})"},
         200,
         {},
         error_of("ServerError", "Failed to list workspaces")},
        {"list answered 300",
         {300, "[]"},
         200,
         {},
         error_of("ServerError", "Failed to list workspaces")},
        {"empty id from the service",
         {200, json::array({ws("", "site-p1")}).dump()},
         200,
         {},
         error_of("ServerError", "Failed to delete workspace: Empty workspace id")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset_projects();
        test::FakeService svc;
        s.h.settings.set("SERVICE_BASE_URL", svc.base_url());
        svc.route("GET", "/api/workspaces", c.list);
        // DELETE routes for every id any case could choose, each answering the case's status. That
        // way a wrong choice shows up in the recorded targets instead of as a routing miss.
        for (const char* id :
             {"/api/workspaces/w1", "/api/workspaces/w2", "/api/workspaces/w%2F1%20x"}) {
            svc.route("DELETE", id, Answer{c.delete_status, ""});
        }
        auto reply = s.call("remove_managed_deploy", {{"projectId", "p1"}, {"slug", "site-p1"}});
        std::vector<std::string> seen_deletes;
        for (const auto& r : svc.requests()) {
            if (r.method == "DELETE") seen_deletes.push_back(r.target);
            // Every request, the list as well as any delete, must carry the bearer token.
            EXPECT_EQ(r.header("authorization"), "Bearer tok-1");
        }
        EXPECT_EQ(seen_deletes, c.expected_deletes);
        if (c.error) {
            EXPECT_EQ(reply, std::unexpected(*c.error));
            EXPECT_EQ(deployed_slug("p1"), "site-p1") << "a failed removal keeps the link";
        } else {
            EXPECT_EQ(reply, json(nullptr));
            EXPECT_EQ(deployed_slug("p1"), std::nullopt);
        }
        // The other project's link is never touched, whatever happened to p1.
        EXPECT_EQ(deployed_slug("p2"), "site-p2");
    }
}

TEST_F(RemoveManagedDeployTest, ListThatIsNotAnArrayLeavesEverythingAlone) {
    // None of these bodies is a JSON array, not even the object that wraps one. Here the failure
    // prefix is 'Failed to parse workspaces: ', unlike the 'Failed to parse response: ' of
    // list_workspaces.
    for (const char* body : {"{}", "", "not json", R"({"workspaces":[]})"}) {
        SCOPED_TRACE(body);
        s.service.route("GET", "/api/workspaces", Answer{200, body});
        auto reply = s.call("remove_managed_deploy", {{"projectId", "p1"}, {"slug", "site-p1"}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error()["type"], "ServerError");
        EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with(
            "Failed to parse workspaces: "));
        EXPECT_EQ(deployed_slug("p1"), "site-p1");
    }
    EXPECT_TRUE(deletes().empty());
}

// The three steps log at Info under the deploy target, not under the workspaces target used for
// slug warnings.
TEST_F(RemoveManagedDeployTest, LogsEachStep) {
    s.service.route("GET", "/api/workspaces",
                    Answer{200, json::array({ws("w1", "site-p1")}).dump()});
    s.service.route("DELETE", "/api/workspaces/w1", Answer{200, ""});
    EXPECT_EQ(s.call("remove_managed_deploy", {{"projectId", "p1"}, {"slug", "site-p1"}}),
              json(nullptr));
    EXPECT_EQ(deletes(), std::vector<std::string>{"/api/workspaces/w1"});
    EXPECT_EQ(s.logs.lines(),
              (std::vector<LogLine>{
                  {kDeployTarget, log::Level::Info,
                   "Remove managed deploy: looking up workspace for slug 'site-p1'"},
                  {kDeployTarget, log::Level::Info,
                   "Remove managed deploy: deleting workspace 'w1' (slug: site-p1)"},
                  {kDeployTarget, log::Level::Info,
                   "Remove managed deploy: cleared deployed_slug for project 'p1'"},
              }));
}

TEST_F(RemoveManagedDeployTest, FailuresBeforeTheServiceChangeNothing) {
    struct Case {
        const char* name;
        std::optional<std::string> auth;
        std::string base;  // empty: the fake service
        std::string type;
        std::string message_prefix;
    };
    const Case cases[] = {
        {"signed out", std::nullopt, "", "NotAuthenticated", ""},
        {"broken auth file", "[", "", "ServerError", "Failed to parse auth file: "},
        {"unreachable service", R"({"token":"tok-1"})", test::unreachable_base_url(),
         "NetworkError", "Failed to connect: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(s.auth_file());
        if (c.auth) s.write_auth(*c.auth);
        // The base URL is set in every case, because the unreachable case points elsewhere and
        // later cases must point back at the fixture's service.
        s.h.settings.set("SERVICE_BASE_URL", c.base.empty() ? s.service.base_url() : c.base);
        auto reply = s.call("remove_managed_deploy", {{"projectId", "p1"}, {"slug", "site-p1"}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error()["type"], c.type);
        if (!c.message_prefix.empty()) {
            EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with(c.message_prefix))
                << reply.error();
        }
        EXPECT_EQ(deployed_slug("p1"), "site-p1");
    }
    // Across all three cases, the fixture's service saw no request, and the link stayed in place.
    EXPECT_TRUE(s.service.requests().empty());
}

}  // namespace
}  // namespace zorvik
