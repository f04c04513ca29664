/*
 * Runs the "deploy_project" command end to end against a fake workspace service and scripted ko
 * and flyctl tools. The command checks its preconditions and the requested name. It then either
 * fetches the deploy token of a linked site or asks the service to create a workspace, validates
 * the answer, writes .ko.yaml and fly.toml, and starts a job. The job runs ko, then flyctl deploy,
 * then, when no machine ID is known, flyctl machine list, and registers the first machine. It
 * records the slug and kind on the project. Each test reads back the service's recorded requests,
 * the tools' recorded argv, cwd and environment, the sink's events, the log lines and the temp
 * directory, so refusals must leave no trace and tokens must never surface.
 */
#include "deploy_fixture.hpp"

namespace zorvik::test {
namespace {

// A successful create answer. Its appName has the same "zorvik-<slug>" form the deploy derives
// when the field is missing, and "deployToken" is the secret the tests later search for.
const char* kCreated =
    R"({"id":"w1","slug":"my-site","appName":"zorvik-my-site","deployToken":"dtok-123","region":"iad"})";

class ManagedDeploy : public DeployTest {
  protected:
    // Sends deploy_project for project p1 and checks that the reply's slug is expect_slug, which
    // is the slug of the site deployed to and not necessarily the requested name. It returns the
    // job ID, or an empty string when the command failed, so a following wait_final cannot pass.
    std::string start(const std::string& slug = "my-site",
                      const std::string& expect_slug = "my-site") {
        auto reply = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", slug}});
        EXPECT_TRUE(reply) << reply.error().dump();
        if (!reply) return {};
        EXPECT_EQ((*reply)["slug"], expect_slug);
        std::string job = (*reply)["job_id"].get<std::string>();
        // substr(7) skips exactly the seven characters of "deploy-", leaving the part that must
        // parse as a UUID.
        EXPECT_TRUE(job.starts_with("deploy-") && is_uuid(job.substr(7))) << job;
        return job;
    }
};

// A project with no link gets a new site: create, build, deploy, look up the machine, register it,
// and record the slug with kind "managed".
TEST_F(ManagedDeploy, NewSiteIsCreatedDeployedRecordedAndItsMachineRegistered) {
    service.route("POST", "/api/workspaces", {200, kCreated});
    service.route("POST", "/api/workspaces/by-slug/my-site/register-machine", {200, "{}"});
    // The ko script prints a byte that is not valid UTF-8, the token it received in its
    // environment and the registry config it was given, so the events below show both the byte
    // replacement and the redaction of each secret.
    script("ko", R"(echo 'ko: built'; printf 'bad \377 byte\n'; echo "token=$FLY_API_TOKEN"
cat "$DOCKER_CONFIG/config.json"; echo)");
    script("flyctl-deploy", "echo 'flyctl: deployed'");
    // Two machines are listed; only the first, m-42, may be registered.
    script("flyctl-machine-list", R"(echo '[{"id":"m-42"},{"id":"m-43"}]')");

    std::string job = start();
    ASSERT_TRUE(wait_final(job));

    // Log events come in the order the tools printed them, with the step banners in between, and a
    // single status event closes the job.
    EXPECT_EQ(job_events(job),
              (std::vector<std::string>{
                  "log ==> Building image with ko...",
                  "log ko: built",
                  "log bad \xEF\xBF\xBD byte",
                  "log token=<redacted>",
                  R"(log {"credsStore":"","auths":{"registry.fly.io":{"auth":"<redacted>"}}})",
                  "log ==> Deploying to Fly.io...",
                  "log flyctl: deployed",
                  R"(status {"error":null,"project_id":"p1","slug":"my-site","status":"Success"})",
              }));
    EXPECT_EQ(deployed_slug("p1"), "my-site");
    EXPECT_EQ(deployed_kind("p1"), "managed");

    // Exactly two requests, create and register. With no link there is no deploy-token fetch.
    auto reqs = service.requests();
    ASSERT_EQ(reqs.size(), 2u);
    // The user's slug goes to the service as "name"; the slug actually used comes back in the
    // answer.
    EXPECT_EQ(reqs[0].body, R"({"name":"my-site","region":"iad","template":"claude"})");
    EXPECT_EQ(reqs[0].header("authorization"), "Bearer sess-tok-1");
    EXPECT_EQ(reqs[1].target, "/api/workspaces/by-slug/my-site/register-machine");
    EXPECT_EQ(reqs[1].body, R"({"machineId":"m-42"})");
    EXPECT_EQ(reqs[1].header("authorization"), "Bearer sess-tok-1");

    // The generated files, byte for byte.
    EXPECT_EQ(slurp(project_dir / ".ko.yaml"),
              deploy::ko_yaml_text(h.settings.get("BASE_IMAGE_HOST")));
    // A fresh site has no volume, so fly.toml is rendered with std::nullopt in that place.
    EXPECT_EQ(slurp(project_dir / "fly.toml"),
              deploy::fly_toml_text("zorvik-my-site", std::nullopt));

    // The tools: argv, cwd, environment, and the private registry credential they saw.
    auto runs = calls();
    ASSERT_EQ(call_keys(),
              (std::vector<std::string>{"ko", "flyctl-deploy", "flyctl-machine-list"}));
    EXPECT_EQ(runs[0].args, (std::vector<std::string>{"build", "--bare", "-t", "latest", "."}));
    // "--ha=false" appears because kCreated gives no machine count, which is treated as a single
    // machine.
    EXPECT_EQ(runs[1].args, (std::vector<std::string>{"deploy", "--ha=false", "--image",
                                                      "registry.fly.io/zorvik-my-site:latest",
                                                      "--app", "zorvik-my-site"}));
    EXPECT_EQ(runs[2].args,
              (std::vector<std::string>{"machine", "list", "--app", "zorvik-my-site", "--json"}));
    // The tool scripts leave what they saw in the ctl directory: their cwd, environment, Docker
    // config and file modes.
    EXPECT_EQ(trim(slurp(ctl / "ko.cwd")), project_dir.string());
    auto ko_env = tool_env("ko");
    EXPECT_EQ(ko_env["KO_DOCKER_REPO"], "registry.fly.io/zorvik-my-site");
    EXPECT_EQ(ko_env["FLY_API_TOKEN"], "dtok-123");
    EXPECT_EQ(ko_env["HOME"], (h.paths.root() / "home").string());
    EXPECT_TRUE(
        ko_env["PATH"].starts_with((h.paths.data_dir() / "tools" / "go" / "bin").string() + ":"))
        << ko_env["PATH"];
    // DOCKER_CONFIG names a per-job directory directly under the app's temp dir; it holds the
    // registry credential derived from the deploy token.
    fs::path docker_dir = ko_env["DOCKER_CONFIG"];
    EXPECT_EQ(docker_dir.parent_path(), h.paths.temp_dir());
    EXPECT_EQ(slurp(ctl / "ko.docker"), R"({"credsStore":"","auths":{"registry.fly.io":{"auth":")" +
                                            deploy::registry_credential("dtok-123") + R"("}}})");
    // The credential directory is mode 700 and its config file 600, as reported by the ko script.
    EXPECT_EQ(slurp(ctl / "ko.modes"), "700\n600\n");
    auto lookup_env = tool_env("flyctl-machine-list");
    // The machine lookup runs with HOME set to that same credential directory.
    EXPECT_EQ(lookup_env["HOME"], docker_dir.string());
    EXPECT_EQ(lookup_env["FLY_API_TOKEN"], "dtok-123");

    // The credential is gone once the job has reported.
    EXPECT_FALSE(fs::exists(docker_dir));
    // Beyond the credential directory, nothing else the job made in the temp dir may remain.
    EXPECT_TRUE(temp_entries().empty());

    // No token in an argument vector, a log line or an event.
    std::string argv_text = slurp(ctl / "calls");
    std::string events_text;
    for (const auto& e : h.sink.events()) events_text += e.payload.dump();
    // Three secrets are searched for: the deploy token, the session token from auth.json, and the
    // registry credential derived from the deploy token. None may appear in any argv, log line or
    // event payload.
    for (const std::string& secret : {std::string("dtok-123"), std::string("sess-tok-1"),
                                      deploy::registry_credential("dtok-123")}) {
        EXPECT_EQ(argv_text.find(secret), std::string::npos) << secret;
        EXPECT_EQ(all_logs().find(secret), std::string::npos) << secret;
        EXPECT_EQ(events_text.find(secret), std::string::npos) << secret;
    }
    // The job's end is logged with its job ID and final status.
    EXPECT_NE(all_logs().find("Deploy job " + job + " finished: Success"), std::string::npos);
}

// A project already linked to a site reuses it. Its deploy token is fetched, no workspace is
// created, and the name passed to the command is ignored.
TEST_F(ManagedDeploy, LinkedProjectReusesItsSite) {
    write_projects({{"p1", project_dir, "old-site"}});
    service.route(
        "GET", "/api/workspaces/by-slug/old-site/deploy-token",
        {200, R"({"deployToken":"dtok-2","machineId":"m-1","volumeId":"vol_9","maxMachines":2})"});
    // A .ko.yaml the user already has must survive the deploy byte for byte.
    spit(project_dir / ".ko.yaml", "custom: true\n");

    // The requested name is ignored; the reply reports the linked slug.
    std::string job = start("ignored-name", "old-site");
    ASSERT_TRUE(wait_final(job));

    EXPECT_EQ(h.sink.named("deploy-status").back().payload["status"], "Success");
    // Only the deploy-token fetch is made. The answer already carries a machine ID, so nothing is
    // registered.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].header("authorization"), "Bearer sess-tok-1");
    EXPECT_EQ(slurp(project_dir / ".ko.yaml"), "custom: true\n");
    // The volume ID from the token answer is written into fly.toml.
    EXPECT_EQ(slurp(project_dir / "fly.toml"),
              deploy::fly_toml_text("zorvik-old-site", std::string("vol_9")));
    // Two machines allowed: no "--ha=false"; a known machine: no lookup.
    ASSERT_EQ(call_keys(), (std::vector<std::string>{"ko", "flyctl-deploy"}));
    EXPECT_EQ(calls()[1].args, (std::vector<std::string>{"deploy", "--image",
                                                         "registry.fly.io/zorvik-old-site:latest",
                                                         "--app", "zorvik-old-site"}));
    // ko receives the token from the fetch answer, not from any create answer.
    EXPECT_EQ(tool_env("ko")["FLY_API_TOKEN"], "dtok-2");
    EXPECT_EQ(deployed_slug("p1"), "old-site");
}

// A managed link whose site answers 404 is dropped, and a new site is created under the requested
// name.
TEST_F(ManagedDeploy, SiteGoneClearsTheLinkAndCreatesANewOne) {
    write_projects({{"p1", project_dir, "gone-site", "managed"}});
    service.route("GET", "/api/workspaces/by-slug/gone-site/deploy-token",
                  {404, R"({"error":"nope"})"});
    service.route("POST", "/api/workspaces",
                  {200, R"({"id":"w2","slug":"fresh","deployToken":"dtok-3"})"});
    service.route("POST", "/api/workspaces/by-slug/fresh/register-machine", {200, ""});
    // An empty machine list leaves no machine to register.
    script("flyctl-machine-list", "echo '[]'");

    // The link is cleared before the new site is asked for.
    std::string job = start("fresh-name", "fresh");
    // This is checked before waiting on the job: the link is already cleared by the time
    // deploy_project returns.
    EXPECT_EQ(deployed_slug("p1"), std::nullopt);
    ASSERT_TRUE(wait_final(job));

    auto reqs = service.requests();
    // reqs[0] is the failed token fetch and reqs[1] is the create; the create carries the name
    // given to the command.
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[1].body, R"({"name":"fresh-name","region":"iad","template":"claude"})");
    // No app name in the answer: "zorvik-<slug>"; no machine count: single machine.
    EXPECT_EQ(calls()[1].args[1], "--ha=false");
    EXPECT_EQ(calls()[1].args.back(), "zorvik-fresh");
    EXPECT_EQ(deployed_slug("p1"), "fresh");
    // An empty machine list: still a success, nothing registered, one Warn about the machine.
    EXPECT_EQ(h.sink.named("deploy-status").back().payload["status"], "Success");
    auto warns = logged(log::Level::Warn);
    EXPECT_EQ(
        std::count(warns.begin(), warns.end(), "Deploy: could not determine machine ID for fresh"),
        1);
    // Exactly one Warn line mentions "machine" at all, so an empty list does not also log the "no
    // machines found" line seen in MachineLookupOutcomes.
    EXPECT_EQ(
        std::count_if(warns.begin(), warns.end(),
                      [](const std::string& w) { return w.find("machine") != std::string::npos; }),
        1);
}

// A refused token fetch (403) and an unreachable service both fail the command synchronously,
// leave the link in place and start no job.
TEST_F(ManagedDeploy, LinkedSiteRefusalOrNoServiceKeepsTheLink) {
    write_projects({{"p1", project_dir, "old-site"}});
    service.route("GET", "/api/workspaces/by-slug/old-site/deploy-token",
                  {403, R"({"error":"forbidden"})"});
    auto refused = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", "x"}});
    ASSERT_FALSE(refused);
    // The error's message is the "error" field of the service's body.
    EXPECT_EQ(refused.error(), (json{{"type", "ServerError"}, {"message", "forbidden"}}));
    EXPECT_EQ(service.requests().size(), 1u);
    // The log line quotes the status with its reason phrase and the body as received.
    EXPECT_EQ(
        logged(log::Level::Error),
        std::vector<std::string>{
            R"(Deploy token fetch failed: status=403 Forbidden, body={"error":"forbidden"})"});

    // Pointing the base URL at a closed address turns the failure into a NetworkError.
    h.settings.set("SERVICE_BASE_URL", unreachable_base_url());
    auto offline = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", "x"}});
    ASSERT_FALSE(offline);
    EXPECT_EQ(offline.error()["type"], "NetworkError");
    EXPECT_TRUE(offline.error()["message"].get<std::string>().starts_with("Failed to connect: "));

    // After both failures, the link is unchanged, no tool ran and no event was sent.
    EXPECT_EQ(deployed_slug("p1"), "old-site");
    EXPECT_FALSE(fs::exists(ctl / "calls"));
    EXPECT_TRUE(h.sink.events().empty());
}

// A link made in the user's own Fly.io account is not a site: the deploy asks for a new one
// instead of the deploy token of a site that happens to carry the app's name.
TEST_F(ManagedDeploy, OwnAccountLinkIsNotReusedAsASite) {
    // A link of kind "own" is never looked up as a site.
    write_projects({{"p1", project_dir, "shop", "own"}});
    service.route("POST", "/api/workspaces", {200, kCreated});
    service.route("POST", "/api/workspaces/by-slug/my-site/register-machine", {200, "{}"});
    script("flyctl-machine-list", R"(echo '[{"id":"m-1"}]')");
    std::string job = start();
    ASSERT_TRUE(wait_final(job));
    ASSERT_FALSE(service.requests().empty());
    // The first request is the create. No deploy-token request for "shop" comes before it.
    EXPECT_EQ(service.requests()[0].target, "/api/workspaces");
    EXPECT_EQ(deployed_slug("p1"), "my-site");
    EXPECT_EQ(deployed_kind("p1"), "managed");
}

// A link from before kinds were recorded may be an own-account app: a missing site of that
// name does not clear it; only the new site's success replaces it.
TEST_F(ManagedDeploy, LinkOfUnknownKindIsKeptUntilTheNewSiteIsDeployed) {
    // A link with no kind recorded; its token fetch answers 404.
    write_projects({{"p1", project_dir, "shop"}});
    service.route("GET", "/api/workspaces/by-slug/shop/deploy-token", {404, R"({"error":"no"})"});
    service.route("POST", "/api/workspaces", {200, kCreated});
    service.route("POST", "/api/workspaces/by-slug/my-site/register-machine", {200, "{}"});
    script("flyctl-machine-list", R"(echo '[{"id":"m-1"}]')");
    // The deploy step fails with exit 4, so the new site never becomes the project's link.
    script("flyctl-deploy", "exit 4");
    std::string job = start("shop", "my-site");
    // While the new site's job runs, the old link stays in place.
    EXPECT_EQ(deployed_slug("p1"), "shop");
    ASSERT_TRUE(wait_final(job));
    EXPECT_EQ(h.sink.named("deploy-status").back().payload["status"], "Failed");
    EXPECT_EQ(deployed_slug("p1"), "shop");
    // The failed job records neither slug nor kind, so the kind stays unset.
    EXPECT_EQ(deployed_kind("p1"), std::nullopt);
}

// A slug becomes a host name; an answer whose slug is anything but one DNS label is refused
// before a file is written, a tool runs or the project records it.
TEST_F(ManagedDeploy, ServiceSlugThatIsNoDnsLabelIsRefused) {
    // Rejected slugs include URL and host punctuation, a colon, a space, upper case, the empty
    // string, a leading hyphen, and 64 characters, one more than a DNS label may hold.
    for (const std::string& bad :
         std::vector<std::string>{"evil.example/#", "x@evil.example?", "a:b", "my site", "My-Site",
                                  "", "-x", std::string(64, 'a')}) {
        SCOPED_TRACE(bad);
        json created = {{"id", "w1"}, {"slug", bad}, {"deployToken", "dtok-1"}};
        // Each round replaces the create route, so every call gets an answer carrying that round's
        // bad slug.
        service.route("POST", "/api/workspaces", {200, created.dump()});
        auto reply = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", "my-site"}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error()["type"], "ServerError");
        const std::string message = reply.error()["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with(
            "Failed to parse response: invalid value for `slug`: expected a DNS label"))
            << message;
        // The error still names the workspace the service made, with the slug passed through
        // log::escape_control, so the user can find it and delete it.
        EXPECT_NE(message.find("; the service created workspace 'w1' (slug \"" +
                               log::escape_control(bad) +
                               "\"), which was not deployed to: delete it in the cloud "
                               "workspaces list"),
                  std::string::npos)
            << message;
    }
    // After every round: no link recorded, no fly.toml, no tool run, nothing left in the temp dir
    // and no event.
    EXPECT_EQ(deployed_slug("p1"), std::nullopt);
    EXPECT_FALSE(fs::exists(project_dir / "fly.toml"));
    EXPECT_FALSE(fs::exists(ctl / "calls"));
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(h.sink.events().empty());
}

// A directory in the place of fly.toml makes that write fail after the create succeeded. The
// command must fail synchronously and empty whatever it put in the temp dir.
TEST_F(ManagedDeploy, FailureAfterTheCredentialWasWrittenRemovesIt) {
    service.route("POST", "/api/workspaces", {200, kCreated});
    fs::create_directories(project_dir / "fly.toml" / "occupied");
    auto reply = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", "my-site"}});
    ASSERT_FALSE(reply);
    EXPECT_TRUE(
        reply.error()["message"].get<std::string>().starts_with("Failed to write fly.toml: "))
        << reply.error().dump();
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_TRUE(h.sink.events().empty());
    // No job was left behind: the project may deploy again.
    fs::remove_all(project_dir / "fly.toml");
    // Once the directory is removed, the same project deploys and its job reaches a final state.
    std::string job = start();
    ASSERT_TRUE(wait_final(job));
}

// Whatever the machine lookup gives, the deploy stays a success; only a string "id" of the
// first listed machine is registered, and every other outcome says why in the log.
TEST_F(ManagedDeploy, MachineLookupOutcomes) {
    // snippet is the body of the machine-list script; registered is the exact register request
    // body expected, or std::nullopt when none should be sent.
    struct Case {
        const char* name;
        std::string snippet;
        std::vector<std::string> errors;  // prefixes of the Error lines about the lookup
        std::vector<std::string> warns;   // the Warn lines, exactly
        std::optional<std::string> registered;
    };
    const std::string undetermined = "Deploy: could not determine machine ID for my-site";
    // Only a string "id" on the first element counts. A numeric ID gives "no machines found" plus
    // the undetermined warning, and a first element without an ID does not fall through to the
    // second.
    const Case cases[] = {
        {"first of several",
         R"(echo '[{"id":"m-1"},{"id":"m-2"}]')",
         {},
         {},
         R"({"machineId":"m-1"})"},
        {"numeric id",
         R"(echo '[{"id":7}]')",
         {},
         {"Deploy: no machines found in flyctl output for zorvik-my-site", undetermined},
         std::nullopt},
        {"first without id",
         R"(echo '[{"name":"a"},{"id":"m-2"}]')",
         {},
         {undetermined},
         std::nullopt},
        {"object, not a list", R"(echo '{"id":"m-1"}')", {}, {undetermined}, std::nullopt},
        {"not JSON",
         "echo 'Error: no access'",
         {"Deploy: failed to parse flyctl machine list JSON: "},
         {undetermined},
         std::nullopt},
        {"flyctl fails",
         "echo out; echo err >&2; exit 3",
         {"Deploy: flyctl machine list failed (exit 3): stdout=out\\n, stderr=err\\n"},
         {undetermined},
         std::nullopt},
    };
    // The create answer is always slug my-site, so each round's registration goes to the same
    // path.
    service.route("POST", "/api/workspaces", {200, kCreated});
    service.route("POST", "/api/workspaces/by-slug/my-site/register-machine", {200, "{}"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clearing the link each round makes every round create a site again instead of reusing
        // the previous round's my-site.
        write_projects({{"p1", project_dir, std::nullopt}});
        script("flyctl-machine-list", c.snippet);
        // The fake service keeps requests across rounds, so only those after this index belong to
        // the current case.
        const std::size_t requests_before = service.requests().size();
        {
            // The log buffer is cleared under log_mu because job threads may append to it
            // concurrently.
            std::lock_guard lock(log_mu);
            logs.clear();
        }
        std::string job = start();
        ASSERT_TRUE(wait_final(job));
        EXPECT_EQ(h.sink.named("deploy-status").back().payload["status"], "Success");
        EXPECT_EQ(deployed_slug("p1"), "my-site");

        auto reqs = service.requests();
        std::vector<std::string> registrations;
        for (std::size_t i = requests_before; i < reqs.size(); ++i) {
            if (reqs[i].target.ends_with("/register-machine"))
                registrations.push_back(reqs[i].body);
        }
        EXPECT_EQ(registrations, c.registered ? std::vector<std::string>{*c.registered}
                                              : std::vector<std::string>{});
        EXPECT_EQ(logged(log::Level::Warn), c.warns);
        auto errors = logged(log::Level::Error);
        // Error lines are matched by prefix, since the parse error text comes from the JSON
        // reader; Warn lines must match exactly.
        ASSERT_EQ(errors.size(), c.errors.size()) << all_logs();
        for (std::size_t i = 0; i < errors.size(); ++i)
            EXPECT_TRUE(errors[i].starts_with(c.errors[i])) << errors[i];
    }
}

// A 500 from register-machine is logged as an Error that wraps the inner failure message. The
// job's status stays Success.
TEST_F(ManagedDeploy, RegistrationFailureIsLoggedAndTheDeployStillSucceeds) {
    service.route("POST", "/api/workspaces", {200, kCreated});
    service.route("POST", "/api/workspaces/by-slug/my-site/register-machine", {500, "boom"});
    script("flyctl-machine-list", R"(echo '[{"id":"m-9"}]')");
    std::string job = start();
    ASSERT_TRUE(wait_final(job));
    EXPECT_EQ(h.sink.named("deploy-status").back().payload["status"], "Success");
    auto errors = logged(log::Level::Error);
    EXPECT_NE(std::find(errors.begin(), errors.end(),
                        "Deploy: failed to register machine for my-site: Register machine failed "
                        "(my-site): boom"),
              errors.end());
}

// Every unusable create answer ends the command with a typed error and no job. Once the service
// has answered 200, the message also names the workspace it created.
TEST_F(ManagedDeploy, RefusalsEndTheCommandWithoutAJob) {
    struct Case {
        const char* name;
        // Status code and body that the fake service returns for the route.
        Answer answer;
        json error;
    };
    // 409 maps to SlugTaken, 401 to NotAuthenticated and an empty 500 body to ServerError. The
    // remaining cases are 200 answers refused for a missing token, an app name starting with "-",
    // a token containing a NUL byte, or a missing slug.
    for (const auto& c : std::vector<Case>{
             {"taken",
              {409, R"({"error":"Slug already taken"})"},
              {{"type", "SlugTaken"}, {"message", "Slug already taken"}}},
             {"unauthorised", {401, ""}, {{"type", "NotAuthenticated"}}},
             {"empty body",
              {500, ""},
              {{"type", "ServerError"}, {"message", "Empty response body"}}},
             // Past a success the service has made a workspace: the error names it.
             {"no token",
              {200, R"({"id":"w","slug":"s"})"},
              {{"type", "ServerError"},
               {"message",
                "No deploy token in response; the service created workspace 'w' (slug \"s\"), "
                "which was not deployed to: delete it in the cloud workspaces list"}}},
             {"an app name flyctl would read as an option",
              {200, R"({"id":"w","slug":"s","appName":"-x","deployToken":"t"})"},
              {{"type", "ServerError"},
               {"message",
                "Invalid Fly app name '-x'; the service created workspace 'w' (slug \"s\"), "
                "which was not deployed to: delete it in the cloud workspaces list"}}},
             {"a token no environment can carry",
              {200, R"({"id":"w","slug":"s","deployToken":"a\u0000b"})"},
              {{"type", "ServerError"},
               {"message",
                "Deploy token contains a NUL byte; the service created workspace 'w' (slug "
                "\"s\"), which was not deployed to: delete it in the cloud workspaces list"}}},
             {"unreadable", {200, R"({"id":"w"})"}, {{"type", "ServerError"}}},
         }) {
        service.route("POST", "/api/workspaces", c.answer);
        auto reply = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", "my-site"}});
        ASSERT_FALSE(reply) << c.name;
        // Cases without an expected message compare only the error type, since the parse text is
        // not fixed here.
        if (c.error.contains("message")) {
            EXPECT_EQ(reply.error(), c.error) << c.name;
        } else {
            EXPECT_EQ(reply.error()["type"], c.error["type"]) << c.name;
        }
    }
    // Refusals are logged with the status and the body as read; unreadable answers are not.
    EXPECT_EQ(
        logged(log::Level::Error),
        (std::vector<std::string>{
            R"(Deploy failed: status=409 Conflict, body={"error":"Slug already taken"})",
            R"(Deploy failed: status=401 Unauthorized, body={"error":"Empty response body"})",
            R"(Deploy failed: status=500 Internal Server Error, body={"error":"Empty response body"})",
            "Deploy: No deploy token in response; the service created workspace 'w' (slug "
            "\"s\"), which was not deployed to: delete it in the cloud workspaces list",
            "Deploy: Invalid Fly app name '-x'; the service created workspace 'w' (slug \"s\"), "
            "which was not deployed to: delete it in the cloud workspaces list",
            "Deploy: Deploy token contains a NUL byte; the service created workspace 'w' (slug "
            "\"s\"), which was not deployed to: delete it in the cloud workspaces list",
            "Deploy: Failed to parse response: missing field `slug`; the service created "
            "workspace 'w', which was not deployed to: delete it in the cloud workspaces list",
        }));
    // None of the seven refusals sent an event, ran a tool, left a temp entry or wrote .ko.yaml.
    EXPECT_TRUE(h.sink.events().empty());
    EXPECT_FALSE(fs::exists(ctl / "calls"));
    EXPECT_TRUE(temp_entries().empty());
    EXPECT_FALSE(fs::exists(project_dir / ".ko.yaml"));
}

// The name becomes a host at the service: one that is no DNS label is refused before the
// service, a tool or the project's files are touched.
TEST_F(ManagedDeploy, ANameThatIsNoDnsLabelIsRefusedBeforeAnyCall) {
    // Names are checked as DNS labels locally, including a trailing hyphen, a slash and 64
    // characters.
    for (const std::string& bad : std::vector<std::string>{"My Site", "my.site", "", "-x", "x-",
                                                           std::string(64, 'a'), "a/b"}) {
        SCOPED_TRACE(bad);
        auto reply = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", bad}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error()["type"], "ServerError");
        EXPECT_TRUE(reply.error()["message"].get<std::string>().starts_with(
            "The site name '" + bad + "' is not valid: it must be a DNS label"))
            << reply.error().dump();
    }
    // Not one of the names reached the service.
    EXPECT_TRUE(service.requests().empty());
    EXPECT_FALSE(fs::exists(ctl / "calls"));
    EXPECT_FALSE(fs::exists(project_dir / ".ko.yaml"));
}

// Each precondition failure returns its own error before any HTTP request is made.
TEST_F(ManagedDeploy, PreconditionsAreCheckedBeforeAnyRequest) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        json error;
    };
    for (const auto& c : std::vector<Case>{
             {"signed out",
              [&] { fs::remove(h.paths.data_dir() / "auth.json"); },
              {{"type", "NotAuthenticated"}}},
             {"no projects file",
              [&] { fs::remove(h.paths.data_dir() / "projects.json"); },
              {{"type", "ServerError"}, {"message", "Projects file not found"}}},
             {"unknown project",
              [&] {
                  write_projects({{"other", project_dir, std::nullopt}});
              },
              {{"type", "ServerError"}, {"message", "Project not found"}}},
             {"no flyctl",
              [&] { fs::remove(flyctl_path()); },
              {{"type", "ServerError"},
               {"message", "flyctl not installed. Please run setup first."}}},
             {"no ko",
              [&] { fs::remove(ko_path()); },
              {{"type", "ServerError"}, {"message", "ko not installed. Please run setup first."}}},
         }) {
        // Every round first restores the sign-in, the project list and both tools, then breaks
        // exactly one of them, so each case fails on its own precondition only.
        spit(h.paths.data_dir() / "auth.json", R"({"token":"sess-tok-1"})");
        write_projects({{"p1", project_dir, std::nullopt}});
        install_tools();
        c.arrange();
        auto reply = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", "s"}});
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error(), c.error) << c.name;
    }
    // No round, including those failing later in the checks, sent a request.
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace zorvik::test
