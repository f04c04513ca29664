/*
 * Drives deploy_project_byof, cancel_deploy, the fly_auth commands and the two removal commands
 * through the dispatcher. Each external tool's behaviour is set by script(), and its runs are read
 * back through calls(), call_keys() and count_calls(). A deploy call replies at once with a slug
 * and a job id, and the job's log and status events are then awaited with wait_final. The tests
 * check which tools run and in what order, which project link and kind are recorded, that the
 * token stays out of every log, and that refused requests leave files, tools and the service
 * untouched.
 */
#include "deploy_fixture.hpp"

namespace zorvik::test {
namespace {

class ByofDeploy : public DeployTest {
  protected:
    // Each test starts with a token script that pads the token with spaces. The expected
    // environment and credential use fly-tok-9 exactly, so the code must trim it.
    void SetUp() override {
        DeployTest::SetUp();
        script("flyctl-auth-token", "echo '  fly-tok-9  '");
    }
    // Always targets project p1. The command itself turns the app name into the slug.
    PageReply deploy(const std::string& app) {
        return call(d, "deploy_project_byof", {{"projectId", "p1"}, {"appName", app}});
    }
};

TEST_F(ByofDeploy, NewAppIsCreatedDeployedAndLinked) {
    script("flyctl-apps-info", "exit 1");
    script("flyctl-deploy", R"(echo "using $FLY_API_TOKEN" >&2)");
    // "My App!" becomes the slug my-app: lowercased, the space turned into a hyphen, the "!"
    // dropped.
    auto reply = deploy("My App!");
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ((*reply)["slug"], "my-app");
    std::string job = (*reply)["job_id"];
    ASSERT_TRUE(wait_final(job));

    // The deploy script echoes the token, yet the job log shows <redacted>, and the final status
    // carries a null error.
    EXPECT_EQ(job_events(job),
              (std::vector<std::string>{
                  "log ==> Building image with ko...",
                  "log ==> Deploying to Fly.io...",
                  "log [stderr] using <redacted>",
                  R"(status {"error":null,"project_id":"p1","slug":"my-app","status":"Success"})",
              }));
    EXPECT_EQ(deployed_slug("p1"), "my-app");
    EXPECT_EQ(deployed_kind("p1"), "own");
    auto runs = calls();
    // The expected order is: sign-in check, existence check, creation after that check fails, two
    // token reads, the image build, then the deploy.
    ASSERT_EQ(call_keys(), (std::vector<std::string>{"flyctl-auth-whoami", "flyctl-apps-info",
                                                     "flyctl-apps-create", "flyctl-auth-token",
                                                     "flyctl-auth-token", "ko", "flyctl-deploy"}));
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"apps", "info", "my-app", "--json"}));
    EXPECT_EQ(runs[2].args,
              (std::vector<std::string>{"apps", "create", "my-app", "--org", "personal"}));
    EXPECT_EQ(runs[6].args,
              (std::vector<std::string>{"deploy", "--ha=false", "--image",
                                        "registry.fly.io/my-app:latest", "--app", "my-app"}));
    // The build tool gets the trimmed token in its environment and a registry credential file
    // built from it.
    EXPECT_EQ(tool_env("ko")["FLY_API_TOKEN"], "fly-tok-9");
    EXPECT_EQ(
        slurp(ctl / "ko.docker"),
        deploy::docker_config_json("registry.fly.io", deploy::registry_credential("fly-tok-9")));
    EXPECT_EQ(slurp(project_dir / "fly.toml"), deploy::fly_toml_text("my-app", std::nullopt));
    // The token appears in no log at all.
    EXPECT_EQ(all_logs().find("fly-tok-9"), std::string::npos);
}

TEST_F(ByofDeploy, FailedOrCancelledJobDestroysOnlyAnAppItCreated) {
    struct Case {
        const char* name;
        bool app_exists;
        bool cancel;
        const char* status;
        long destroys;
    };
    for (const auto& c : std::vector<Case>{{"created, failed", false, false, "Failed", 1},
                                           {"reused, failed", true, false, "Failed", 0},
                                           {"created, cancelled", false, true, "Cancelled", 1},
                                           {"reused, cancelled", true, true, "Cancelled", 0}}) {
        SCOPED_TRACE(c.name);
        // Clears the call record and the start marker, so counts and waits cover only this case's
        // deploy.
        fs::remove(ctl / "calls");
        fs::remove(ctl / "ko.started");
        script("flyctl-apps-info", c.app_exists ? "exit 0" : "exit 1");
        // "block" keeps the build running, and wait_started confirms it began before the cancel is
        // sent.
        script("ko", c.cancel ? "block" : "echo nope >&2; exit 1");
        auto reply = deploy("demo");
        ASSERT_TRUE(reply);
        const std::string job = (*reply)["job_id"];
        if (c.cancel) {
            ASSERT_TRUE(wait_started("ko"));
            ASSERT_TRUE(call(d, "cancel_deploy", {{"jobId", job}}));
        }
        ASSERT_TRUE(wait_final(job, c.cancel ? 2 : 1));
        EXPECT_EQ(h.sink.named("deploy-status").back().payload["status"], c.status);
        // An app is destroyed only when this job created it (the existence check failed), never
        // when an existing one was reused.
        EXPECT_EQ(count_calls("flyctl-apps-destroy"), c.destroys);
        if (c.destroys) {
            EXPECT_EQ(calls().back().args,
                      (std::vector<std::string>{"apps", "destroy", "demo", "--yes"}));
        }
    }
}

TEST_F(ByofDeploy, LinkedAppStillThereIsRedeployedQuietly) {
    write_projects({{"p1", project_dir, "demo", "own"}});
    auto reply = deploy("Demo");
    ASSERT_TRUE(reply);
    // The linked app is reused: nothing is created and no reuse message is logged.
    ASSERT_TRUE(wait_final((*reply)["job_id"]));
    EXPECT_EQ(count_calls("flyctl-apps-create"), 0);
    EXPECT_EQ(all_logs().find("reusing"), std::string::npos);
}

TEST_F(ByofDeploy, LinkedAppGoneClearsTheLinkThenCreatesOnRetry) {
    write_projects({{"p1", project_dir, "demo", "own"}});
    script("flyctl-apps-info", "exit 1");
    auto reply = deploy("demo");
    // A linked app of this kind that no longer exists fails the call with AppNotFound and clears
    // the link without creating anything.
    ASSERT_FALSE(reply);
    EXPECT_EQ(
        reply.error(),
        (json{{"type", "AppNotFound"},
              {"message", "Fly app 'demo' no longer exists. Please set up deployment again."}}));
    EXPECT_EQ(deployed_slug("p1"), std::nullopt);
    EXPECT_EQ(count_calls("flyctl-apps-create"), 0);

    auto retry = deploy("demo");
    ASSERT_TRUE(retry);
    ASSERT_TRUE(wait_final((*retry)["job_id"]));
    // With the link gone, the retry takes the ordinary path and creates the app.
    EXPECT_EQ(count_calls("flyctl-apps-create"), 1);
}

// A link this kind of deploy did not make (a managed site, one from before kinds were
// recorded, one of a later version) is no app of the user's: with no app of that name, one is
// created, and the link is replaced only once the deploy succeeded.
TEST_F(ByofDeploy, ALinkOfAnotherKindIsNotTakenForTheApp) {
    const std::optional<std::string> kinds[] = {"managed", std::nullopt, "team"};
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.value_or("none"));
        write_projects({{"p1", project_dir, "demo", kind}});
        script("flyctl-apps-info", "exit 1");
        script("flyctl-apps-create", "exit 1");
        auto failed = deploy("demo");
        ASSERT_FALSE(failed);
        EXPECT_EQ(deployed_slug("p1"), "demo") << "kept while nothing succeeded";
        EXPECT_EQ(deployed_kind("p1"), kind);

        script("flyctl-apps-create", "exit 0");
        auto reply = deploy("demo");
        ASSERT_TRUE(reply) << reply.error().dump();
        ASSERT_TRUE(wait_final((*reply)["job_id"]));
        EXPECT_EQ(deployed_slug("p1"), "demo");
        EXPECT_EQ(deployed_kind("p1"), "own");
    }
}

TEST_F(ByofDeploy, RefusalsBeforeTheJob) {
    struct Case {
        const char* name;
        std::string key, snippet, app;
        json error;
    };
    // Every refusal here happens before the job starts: the build never runs, no temporary entries
    // remain, and no event is sent.
    for (const auto& c : std::vector<Case>{
             {"signed out",
              "flyctl-auth-whoami",
              "exit 1",
              "demo",
              {{"type", "ServerError"},
               {"message", "Not authenticated with Fly.io. Please run 'fly auth login' first."}}},
             {"taken",
              "flyctl-apps-create",
              "echo 'Error: Name has Already Been Taken' >&2; exit 1",
              "demo",
              {{"type", "SlugTaken"},
               {"message",
                "The name 'demo' is already taken on Fly.io. Please choose a different name."}}},
             {"exists",
              "flyctl-apps-create",
              "echo 'app ALREADY EXISTS' >&2; exit 1",
              "demo",
              {{"type", "SlugTaken"},
               {"message",
                "The name 'demo' is already taken on Fly.io. Please choose a different name."}}},
             {"create fails",
              "flyctl-apps-create",
              "echo 'quota exceeded' >&2; exit 1",
              "demo",
              {{"type", "ServerError"},
               {"message", "Failed to create Fly app 'demo': quota exceeded\n"}}},
             {"no token",
              "flyctl-auth-token",
              "exit 1",
              "demo",
              {{"type", "ServerError"},
               {"message", "Failed to get Fly auth token. Please run 'fly auth login'."}}},
             {"empty name", "flyctl-apps-info", "exit 1", "!!!", {{"type", "ServerError"}}},
         }) {
        // Rebuilds the call directory and removes the generated project files, so each case starts
        // clean. The existence check is set to fail so that creation is attempted.
        fs::remove_all(ctl);
        fs::create_directories(ctl);
        fs::remove(project_dir / "fly.toml");
        fs::remove(project_dir / ".ko.yaml");
        script("flyctl-apps-info", "exit 1");
        script(c.key, c.snippet);
        auto reply = deploy(c.app);
        ASSERT_FALSE(reply) << c.name;
        if (c.error.contains("message")) {
            // Both "Already Been Taken" and "ALREADY EXISTS" map to SlugTaken whatever their case.
            // Any other create failure passes flyctl's stderr through in the message.
            EXPECT_EQ(reply.error(), c.error) << c.name;
        } else {
            EXPECT_EQ(reply.error()["type"], c.error["type"]) << c.name;
        }
        EXPECT_EQ(count_calls("ko"), 0) << c.name;
        EXPECT_TRUE(temp_entries().empty()) << c.name;
        if (c.key == "flyctl-auth-whoami") {
            // Not signed in: nothing else ran and no file was touched.
            EXPECT_EQ(call_keys(), std::vector<std::string>{"flyctl-auth-whoami"});
            EXPECT_FALSE(fs::exists(project_dir / "fly.toml"));
            EXPECT_FALSE(fs::exists(project_dir / ".ko.yaml"));
        }
        if (c.app == "!!!") {
            // "!!!" leaves an empty slug, which is refused right after the sign-in check.
            EXPECT_EQ(call_keys(), std::vector<std::string>{"flyctl-auth-whoami"});
        }
    }
    // No event was emitted across all the refusals.
    EXPECT_TRUE(h.sink.events().empty());
}

class FlyAccount : public DeployTest {};

TEST_F(FlyAccount, AuthStatusFollowsWhoami) {
    auto yes = call(d, "fly_auth_status");
    ASSERT_TRUE(yes);
    EXPECT_EQ(*yes, true);
    script("flyctl-auth-whoami", "exit 1");
    auto no = call(d, "fly_auth_status");
    ASSERT_TRUE(no);
    EXPECT_EQ(*no, false);
    script("flyctl-auth-login", "exit 0");
    auto login = call(d, "fly_auth_login");
    ASSERT_TRUE(login);
    EXPECT_EQ(*login, true);
    // Login runs flyctl with exactly "auth login".
    EXPECT_EQ(calls().back().args, (std::vector<std::string>{"auth", "login"}));
}

TEST_F(FlyAccount, WithoutFlyctlEveryCommandSaysSo) {
    // Without the flyctl binary, each of the three commands fails with the same setup message.
    fs::remove(flyctl_path());
    const json expected = {{"type", "ServerError"},
                           {"message", "flyctl not installed. Please run setup first."}};
    for (const auto& [name, args] : std::vector<std::pair<std::string, json>>{
             {"fly_auth_status", json::object()},
             {"fly_auth_login", json::object()},
             {"remove_byof_deploy", {{"projectId", "p1"}, {"appName", "demo"}}}}) {
        auto reply = call(d, name, args);
        ASSERT_FALSE(reply) << name;
        EXPECT_EQ(reply.error(), expected) << name;
    }
}

TEST_F(FlyAccount, RemovalDestroysTheAppAndUnlinks) {
    struct Case {
        const char* name;
        std::string destroy_snippet;
        std::string project_id;
        std::optional<std::string> error;
        std::optional<std::string> slug_after;
    };
    // Stderr saying "Could not find App" or "not found" counts as already removed, so the link is
    // cleared. The match is case-sensitive: "NOT FOUND" is a failure and the link stays.
    for (const auto& c : std::vector<Case>{
             {"destroyed", "exit 0", "p1", std::nullopt, std::nullopt},
             {"already gone", "echo 'Error: Could not find App' >&2; exit 1", "p1", std::nullopt,
              std::nullopt},
             {"not found", "echo 'app not found' >&2; exit 1", "p1", std::nullopt, std::nullopt},
             {"capitals", "echo 'NOT FOUND' >&2; exit 1", "p1",
              "Failed to destroy Fly app 'My App': NOT FOUND\n", "My App"},
         }) {
        // Written without a kind: a link from before kinds were recorded, which removal accepts.
        write_projects({{"p1", project_dir, "My App"}});
        script("flyctl-apps-destroy", c.destroy_snippet);
        auto reply =
            call(d, "remove_byof_deploy", {{"projectId", c.project_id}, {"appName", "My App"}});
        if (c.error) {
            ASSERT_FALSE(reply) << c.name;
            EXPECT_EQ(reply.error(), (json{{"type", "ServerError"}, {"message", *c.error}}))
                << c.name;
        } else {
            ASSERT_TRUE(reply) << c.name << " " << reply.error().dump();
            EXPECT_EQ(*reply, nullptr);
        }
        EXPECT_EQ(deployed_slug("p1"), c.slug_after) << c.name;
        // The name is used exactly as given, as one argument.
        EXPECT_EQ(calls().back().args,
                  (std::vector<std::string>{"apps", "destroy", "My App", "--yes"}))
            << c.name;
    }
}

// Each removal reads the project first and acts only on a link of its own kind (or one
// recorded before kinds were); whatever it cannot check stops it before flyctl or the service.
TEST_F(FlyAccount, RemovalThatCannotBeCheckedIsRefusedAndTouchesNothing) {
    register_workspaces_commands(d);
    const fs::path file = h.paths.data_dir() / "projects.json";
    struct Case {
        const char* name;
        std::function<void()> setup;
        const char* own;      // remove_byof_deploy's message (a prefix for a load failure)
        const char* managed;  // remove_managed_deploy's
    };
    // Each case gives one message per command, or nullptr when that command is not checked for the
    // case.
    const Case cases[] = {
        {"the other kind",
         [&] {
             write_projects({{"p1", project_dir, "shop", "managed"}});
         },
         "This project is deployed as a managed site, not to your own Fly.io account; "
         "nothing was removed",
         nullptr},
        {"the other kind",
         [&] {
             write_projects({{"p1", project_dir, "shop", "own"}});
         },
         nullptr,
         "This project is deployed to your own Fly.io account, not as a managed site; "
         "nothing was removed"},
        {"a kind this version does not know",
         [&] {
             write_projects({{"p1", project_dir, "shop", "team"}});
         },
         "This project is deployed in a way this version does not know (\"team\"), not to "
         "your own Fly.io account; nothing was removed",
         "This project is deployed in a way this version does not know (\"team\"), not as a "
         "managed site; nothing was removed"},
        {"an unreadable file (kind of the wrong type)",
         [&] {
             write_projects({{"p1", project_dir, "shop"}});
             std::string text = slurp(file);
             // Inserts a numeric deployed_kind before deployed_slug, so the file no longer loads.
             text.replace(text.find("\"deployed_slug\""), 0, "\"deployed_kind\": 5, ");
             spit(file, text);
         },
         "Failed to load projects: ", "Failed to load projects: "},
        {"an unreadable file (a directory)",
         [&] {
             fs::remove(file);
             // A directory in place of the file makes loading fail.
             fs::create_directory(file);
         },
         "Failed to load projects: ", "Failed to load projects: "},
        {"an unknown project",
         [&] {
             write_projects({{"p2", project_dir, "shop"}});
         },
         "Project not found; nothing was removed", "Project not found; nothing was removed"},
    };
    for (const auto& c : cases) {
        for (const char* command : {"remove_byof_deploy", "remove_managed_deploy"}) {
            const bool own = std::string_view(command) == "remove_byof_deploy";
            const char* message = own ? c.own : c.managed;
            if (!message) continue;
            SCOPED_TRACE(std::string(c.name) + ", " + command);
            fs::remove_all(file);
            c.setup();
            // Keeps the file text from before the call, to show afterwards that nothing was
            // written.
            const std::string before = fs::is_regular_file(file) ? slurp(file) : "";
            auto reply =
                call(d, command, {{"projectId", "p1"}, {"appName", "shop"}, {"slug", "shop"}});
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error()["type"], "ServerError");
            EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with(message))
                << reply.error().dump();
            if (fs::is_regular_file(file)) {
                EXPECT_EQ(slurp(file), before);
            }
        }
    }
    // Across every case and both commands, flyctl never ran.
    EXPECT_FALSE(fs::exists(ctl / "calls")) << "flyctl never ran";
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(FlyAccount, OptionLikeNamesNeverReachFlyctl) {
    // An app name that starts with "--" is refused before flyctl runs, so it can never be read as
    // an option.
    auto reply = call(d, "remove_byof_deploy", {{"projectId", "p1"}, {"appName", "--help"}});
    ASSERT_FALSE(reply);
    EXPECT_FALSE(fs::exists(ctl / "calls"));
}

}  // namespace
}  // namespace zorvik::test
