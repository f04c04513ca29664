/*
 * Job-level tests for own-account deploys: starting a job through the dispatcher, following its
 * deploy-log and deploy-status events to the end, cancelling it, and cleaning up at quit. Each
 * test scripts the fake ko and flyctl, starts a job with deploy_project_byof and waits on the
 * recorded events and on the job monitors before asserting. The fake tools block on marker files,
 * so a test can hold a job mid-run and act on it. Checks cover the final status, the calls the
 * fakes record, projects.json, the deploy log and the removal of the Docker config directory.
 */
#include "deploy_fixture.hpp"

namespace zorvik::test {
namespace {

class DeployJobs : public DeployTest {
  protected:
    void SetUp() override {
        DeployTest::SetUp();
        // The own-account path needs no service: a signed-in flyctl and an existing app.
        script("flyctl-auth-token", "echo fly-tok-7");
    }
    // A failed start records a test failure and returns an empty id, so later waits on it fail
    // instead of crashing.
    std::string start(const std::string& project = "p1", const std::string& app = "demo-app") {
        auto reply = call(d, "deploy_project_byof", {{"projectId", project}, {"appName", app}});
        EXPECT_TRUE(reply) << reply.error().dump();
        return reply ? (*reply)["job_id"].get<std::string>() : std::string();
    }
};

TEST_F(DeployJobs, FailureReportsTheLastTwentyErrorLines) {
    // Twenty-five stderr lines then exit 1: every line is relayed as a log event, but the error
    // keeps only the last twenty.
    script("ko", "i=1; while [ $i -le 25 ]; do echo \"err $i\" >&2; i=$((i+1)); done; exit 1");
    std::string job = start();
    ASSERT_TRUE(wait_final(job));

    std::vector<std::string> expected{"log ==> Building image with ko..."};
    std::string tail;
    for (int i = 1; i <= 25; ++i) expected.push_back(fmt::format("log [stderr] err {}", i));
    for (int i = 6; i <= 25; ++i) tail += fmt::format("{}err {}", i == 6 ? "" : "\n", i);
    json status = {{"error", "Deploy process exited with code 1:\n" + tail},
                   {"project_id", "p1"},
                   {"slug", "demo-app"},
                   {"status", "Failed"}};
    expected.push_back("status " + status.dump());
    EXPECT_EQ(job_events(job), expected);
    EXPECT_EQ(deployed_slug("p1"), std::nullopt);
    // The Docker config directory passed to ko is gone once the job has failed.
    EXPECT_FALSE(fs::exists(tool_env("ko")["DOCKER_CONFIG"]));
    auto errors = logged(log::Level::Error);
    EXPECT_NE(
        std::find(errors.begin(), errors.end(),
                  "Deploy BYOF failed: " + log::escape_control(status["error"].get<std::string>())),
        errors.end());
}

TEST_F(DeployJobs, FailureWithoutErrorOutputGivesTheCodeOnly) {
    // ko succeeds by default, so the job reaches flyctl deploy, which exits 2 with nothing on
    // stderr.
    script("flyctl-deploy", "exit 2");
    std::string job = start();
    ASSERT_TRUE(wait_final(job));
    auto last = h.sink.named("deploy-status").back().payload;
    EXPECT_EQ(last["status"], "Failed");
    EXPECT_EQ(last["error"], "Deploy process exited with code 2");
}

TEST_F(DeployJobs, CancelStopsTheWholeJobAndReportsTwice) {
    script("ko", "echo 'ko: pushing'; block; echo 'ko: done'");
    std::string job = start();
    ASSERT_TRUE(wait_started("ko"));
    // The line is read on the job's own thread: it is in the events only once that thread
    // has passed it on, which the tool's start says nothing about.
    ASSERT_TRUE(h.sink.wait_for([&](const std::vector<RecordedEvent>& events) {
        return std::any_of(events.begin(), events.end(), [&](const RecordedEvent& e) {
            return e.name == "deploy-log" && e.payload["job_id"] == job &&
                   e.payload["line"] == "ko: pushing";
        });
    }));
    // Read now, before cancelling, so its removal can be checked afterwards.
    fs::path docker_dir = tool_env("ko")["DOCKER_CONFIG"];

    auto reply = call(d, "cancel_deploy", {{"jobId", job}});
    ASSERT_TRUE(reply) << reply.error().dump();
    EXPECT_EQ(*reply, nullptr);
    // The tool is not released: only the group kill can end its output.
    ASSERT_TRUE(wait_final(job, 2));

    EXPECT_EQ(
        job_events(job),
        (std::vector<std::string>{
            "log ==> Building image with ko...",
            "log ko: pushing",
            R"(status {"error":null,"project_id":"p1","slug":"","status":"Cancelled"})",
            R"(status {"error":null,"project_id":"p1","slug":"demo-app","status":"Cancelled"})",
        }));
    // A cancelled deploy never goes on to deploy.
    EXPECT_EQ(count_calls("flyctl-deploy"), 0);
    EXPECT_FALSE(fs::exists(docker_dir));
    EXPECT_NE(all_logs().find("Cancelled deploy job " + job), std::string::npos);

    auto again = call(d, "cancel_deploy", {{"jobId", job}});
    ASSERT_FALSE(again);
    // A cancelled job is forgotten, so cancelling again reports it as not found.
    EXPECT_EQ(again.error(), (json{{"type", "ServerError"}, {"message", "Deploy job not found"}}));
}

TEST_F(DeployJobs, CancelOfAFinishedOrUnknownJobChangesNothing) {
    std::string job = start();
    ASSERT_TRUE(wait_final(job));
    for (const std::string& id : {job, std::string("deploy-unknown")}) {
        auto reply = call(d, "cancel_deploy", {{"jobId", id}});
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error()["message"], "Deploy job not found");
    }
    // The cancel attempts add no status event beyond the job's own final one.
    EXPECT_EQ(h.sink.named("deploy-status").size(), 1u);
    auto warns = logged(log::Level::Warn);
    EXPECT_NE(std::find(warns.begin(), warns.end(), "cancel_deploy: job deploy-unknown not found"),
              warns.end());
}

TEST_F(DeployJobs, OneRunningJobPerProject) {
    fs::path other_dir = h.paths.data_dir() / "projects" / "other";
    fs::create_directories(other_dir);
    write_projects({{"p1", project_dir, std::nullopt}, {"p2", other_dir, std::nullopt}});
    // Both projects' ko runs share the key "ko", so a single release unblocks both jobs.
    script("ko", "block");

    std::string first = start("p1");
    ASSERT_TRUE(wait_started("ko"));
    auto refused = call(d, "deploy_project_byof", {{"projectId", "p1"}, {"appName", "demo-app"}});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), (json{{"type", "ServerError"},
                                     {"message", "A deploy is already running for this project"}}));
    // The managed deploy command is refused too, so the lock is per project, not per command.
    auto managed = call(d, "deploy_project", {{"projectId", "p1"}, {"slug", "x"}});
    ASSERT_FALSE(managed);
    EXPECT_EQ(managed.error()["message"], "A deploy is already running for this project");

    // Another project may deploy at the same time.
    std::string second = start("p2", "other-app");
    EXPECT_FALSE(second.empty());

    release("ko");
    ASSERT_TRUE(wait_final(first));
    ASSERT_TRUE(wait_final(second));
    EXPECT_EQ(h.sink.named("deploy-status").size(), 2u);

    // Once the job has reported, the project may deploy again.
    std::string third = start("p1");
    ASSERT_TRUE(wait_final(third));
}

TEST_F(DeployJobs, ConcurrentStartsOfOneProjectYieldOneJob) {
    script("ko", "block");
    std::vector<std::future<PageReply>> replies;
    for (int i = 0; i < 4; ++i) {
        // Four starts race on the same project; exactly one may be accepted and the rest refused.
        replies.push_back(std::async(std::launch::async, [&] {
            return call(d, "deploy_project_byof", {{"projectId", "p1"}, {"appName", "demo-app"}});
        }));
    }
    int accepted = 0;
    std::string job;
    for (auto& f : replies) {
        auto r = f.get();
        if (r) {
            ++accepted;
            job = (*r)["job_id"];
        } else {
            EXPECT_EQ(r.error()["message"], "A deploy is already running for this project");
        }
    }
    EXPECT_EQ(accepted, 1);
    release("ko");
    ASSERT_TRUE(wait_final(job));
}

TEST_F(DeployJobs, QuitCleanUpKillsShellsSilentlyAndRemovesCredentials) {
    // ko blocks, so the job is still running when cleanup starts.
    script("ko", "block; echo 'ko: after quit'");
    std::string job = start();
    ASSERT_TRUE(wait_started("ko"));
    fs::path docker_dir = tool_env("ko")["DOCKER_CONFIG"];

    // Cleanup logs an Info line per job and removes the Docker config directory at once, without
    // waiting for the tool.
    cleanup_deploy_jobs();
    const std::size_t events_at_quit = h.sink.events().size();
    auto infos = logged(log::Level::Info);
    EXPECT_NE(std::find(infos.begin(), infos.end(), "Cleaning up deploy job " + job), infos.end());
    EXPECT_FALSE(fs::exists(docker_dir));

    // The tool outlives the shell; once it ends, nothing more is reported and nothing deploys.
    release("ko");
    ASSERT_TRUE(deploy::wait_for_monitors(std::chrono::seconds(20)));
    EXPECT_TRUE(h.sink.named("deploy-status").empty());
    // Snapshotting the event count at quit shows nothing at all was emitted afterwards, not only
    // no status.
    EXPECT_EQ(h.sink.events().size(), events_at_quit);
    EXPECT_EQ(count_calls("flyctl-deploy"), 0);
    // Cleanup forgot the job as well, so cancelling it fails.
    auto reply = call(d, "cancel_deploy", {{"jobId", job}});
    EXPECT_FALSE(reply);
}

}  // namespace
}  // namespace zorvik::test
