/*
 * Tests starting, restarting and stopping project Go servers. One test runs Debian's Go and probes
 * the live server over HTTP. The others use scripted go binaries that append their arguments to
 * tools()/go-args and write their environment to tools()/go-env, so the tests read how the server
 * was launched. DevServer adds helpers for the store's recorded pid, the go tool's work
 * directories in the app's temporary directory, and the live-reload-off events that h.sink
 * records. Further tests cover template sync, missing Go, unknown ids, stale pids and concurrent
 * starts.
 */
#include <dirent.h>

#include <algorithm>
#include <thread>

#include "fixture.hpp"
#include "utils/platform/kill.hpp"

namespace zorvik::test {
namespace {

// Live processes whose working directory is `dir`.
std::vector<pid_t> processes_in(const fs::path& dir) {
    std::vector<pid_t> out;
    for (const auto& e : fs::directory_iterator("/proc")) {
        auto name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        pid_t pid = std::stoi(name);
        // The working directory must equal `dir` exactly, so processes in its subdirectories do
        // not count.
        if (process_cwd(pid) == dir.string() && alive(pid)) out.push_back(pid);
    }
    return out;
}

class DevServer : public ProjectsTest {
  protected:
    // The go tool's work directories of servers, in the app's temporary directory.
    std::vector<fs::path> go_work_dirs() {
        std::vector<fs::path> out;
        // The prefix is the same one the environment test expects in GOTMPDIR.
        for (const auto& e : fs::directory_iterator(h.paths.temp_dir()))
            if (e.path().filename().string().starts_with("zorvik-go-")) out.push_back(e.path());
        return out;
    }
    // Returns the reply. On failure it returns a null json after the expectation has already
    // failed.
    json start(const std::string& id) {
        auto r = run("start_go_server", {{"id", id}});
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().dump());
        return r ? *r : json();
    }
    // Gives nullopt both when the project is missing and when it has no recorded pid.
    std::optional<std::uint32_t> recorded_pid(const std::string& id) {
        auto f = store();
        const Project* p = f.find(id);
        return p ? p->go_server_pid : std::nullopt;
    }
    // The fake server: the live-reload tool cannot be fetched, `go run .` "serves" by sleeping.
    void install_fake_server() {
        // Arguments: `$1` is the go subcommand, and a `$2` ending in @latest is the live-reload
        // tool's run, which fails here. `go run .` prints a line and sleeps.
        install_fake_go(
            "[ \"$1\" = mod ] && exit 0\n"
            "case \"$2\" in *@latest) echo 'cannot fetch live reload tool' >&2; exit 1;; esac\n"
            "echo 'fake server up'\nexec sleep 30");
    }
    // Waits for the one report that the server `pid` of project `id` runs without live reload.
    bool reported_off(const std::string& id, std::uint32_t pid, const std::string& reason) {
        // Waits until an event with exactly this payload arrives. It then also requires exactly
        // one live-reload-off event for the pid, so a duplicate report fails.
        json want = {{"project_id", id}, {"pid", pid}, {"reason", reason}};
        bool seen = h.sink.wait_for([&](const std::vector<RecordedEvent>& events) {
            return std::ranges::any_of(events, [&](const RecordedEvent& e) {
                return e.name == "live-reload-off" && e.payload == want;
            });
        });
        return seen && reports_about(pid) == 1;
    }
    std::size_t reports_about(std::uint32_t pid) {
        // Events without a pid count as 0, which never matches a real pid.
        auto events = h.sink.named("live-reload-off");
        return std::ranges::count_if(
            events, [&](const RecordedEvent& e) { return e.payload.value("pid", 0u) == pid; });
    }
};

TEST_F(DevServer, RealServerAnswersStreamsReloadAndIsReplacedThenStopped) {
    // GOPROXY is off in ProjectsEnvironment, so the live-reload tool cannot be fetched, and the
    // plain start has to serve.
    install_debian_go();
    next_port_free();
    auto p = create("Live Site");
    std::string id = p["id"];
    auto port = p["port"].get<std::uint16_t>();

    auto first = start(id);
    // A fresh project is already at the current template version, so the start reports no sync.
    EXPECT_TRUE(first["template_updated_to"].is_null());
    auto pid1 = first["pid"].get<pid_t>();
    EXPECT_EQ(recorded_pid(id), static_cast<std::uint32_t>(pid1));
    // Each start builds the server first, which takes long on a busy machine.
    constexpr auto kBuilt = std::chrono::minutes(3);
    ASSERT_TRUE(wait_until(
        [&] {
            auto page = http_get(port, "/");
            return page && page->starts_with("HTTP/1.1 200") &&
                   page->find("Your new Go app") != std::string::npos;
        },
        kBuilt))
        << slurp(fs::path(p["path"].get<std::string>()) / "server.log");

    // http_get stops reading as soon as "event: hello" arrives, since this stream never ends on
    // its own.
    auto stream = http_get(port, "/_reload", "event: hello");
    ASSERT_TRUE(stream.has_value());
    EXPECT_NE(stream->find("Content-Type: text/event-stream"), std::string::npos) << *stream;
    EXPECT_NE(stream->find("Access-Control-Allow-Origin: *"), std::string::npos) << *stream;
    EXPECT_NE(stream->find("event: hello"), std::string::npos) << *stream;
    // The stream stays open: nothing more arrives, and the server does not close it.
    auto held = http_get(port, "/_reload", "never", std::chrono::milliseconds(700));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->find("0\r\n\r\n"), std::string::npos);
    // Offline, the live-reload tool is unavailable and the plain start took over.
    EXPECT_NE(slurp(fs::path(p["path"].get<std::string>()) / "server.log")
                  .find("live reload unavailable"),
              std::string::npos);

    auto second = start(id);
    auto pid2 = second["pid"].get<pid_t>();
    // Restarting ends the first process and records the second.
    EXPECT_NE(pid2, pid1);
    EXPECT_TRUE(wait_until([&] { return !alive(pid1); }, std::chrono::seconds(5)));
    EXPECT_EQ(recorded_pid(id), static_cast<std::uint32_t>(pid2));
    ASSERT_TRUE(wait_until(
        [&] {
            auto page = http_get(port, "/api/health");
            return page && page->starts_with("HTTP/1.1 200");
        },
        kBuilt));
    // Exactly one listener shows the old server released the port.
    EXPECT_EQ(find_port_listeners(port).size(), 1u);
    // `go run` builds in a directory of the server's own, which goes with the server: the
    // first one's is gone, the running one's holds its build.
    auto running_dirs = [&] { return go_work_dirs().size() == 1; };
    // The first server's work directory may take a moment to go, hence the wait for exactly one.
    ASSERT_TRUE(wait_until(running_dirs, std::chrono::seconds(30)));
    EXPECT_FALSE(fs::is_empty(go_work_dirs().front()));

    ASSERT_TRUE(run("stop_go_server", {{"id", id}}).has_value());
    EXPECT_EQ(recorded_pid(id), std::nullopt);
    EXPECT_TRUE(wait_until([&] { return !alive(pid2) && find_port_listeners(port).empty(); },
                           std::chrono::seconds(5)));
    EXPECT_TRUE(wait_until([&] { return go_work_dirs().empty(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(logged(fmt::format("[INFO] Stopped Go server (pid {})", pid2)));
    EXPECT_TRUE(logged(fmt::format("[INFO] Started Go server for '{}' on port {} (pid {})",
                                   p["path"].get<std::string>(), port, pid2)));

    // A stop with no recorded pid succeeds and leaves the store unchanged.
    auto before = slurp(h.paths.data_dir() / "projects.json");
    ASSERT_TRUE(run("stop_go_server", {{"id", id}}).has_value());
    EXPECT_EQ(slurp(h.paths.data_dir() / "projects.json"), before);
}

TEST_F(DevServer, CommandLineEnvironmentAndLogFileOfTheServer) {
    use_template();
    install_fake_server();
    next_port_free();
    // The loop runs without and then with .air.toml. go-args is removed before each start, so it
    // holds only that start's calls. The earlier server.log content must be gone once the server
    // writes.
    for (bool air : {false, true}) {
        auto p = create(air ? "With Air" : "Plain");
        fs::path dir = p["path"].get<std::string>();
        if (air) spit(dir / ".air.toml", "root = \".\"\n");
        spit(dir / "server.log", "output of an earlier run\n");
        fs::remove(tools() / "go-args");

        auto r = start(p["id"]);
        ASSERT_TRUE(wait_until(
            [&] { return slurp(dir / "server.log").find("fake server up") != std::string::npos; },
            std::chrono::seconds(10)));
        std::string log_text = slurp(dir / "server.log");
        EXPECT_EQ(log_text.find("earlier run"), std::string::npos) << log_text;
        if (air) {
            // With a config, the tool's `go run ...@latest` is tried first and fails in the
            // script, and `run .` follows. Without a config, only `run .` appears.
            EXPECT_EQ(slurp(tools() / "go-args"), "run github.com/air-verse/air@latest\nrun .\n");
            EXPECT_NE(log_text.find("cannot fetch live reload tool"), std::string::npos)
                << log_text;
        } else {
            EXPECT_EQ(slurp(tools() / "go-args"), "run .\n");
        }
        // The page hears that this server runs without live reload, and why.
        EXPECT_TRUE(reported_off(p["id"], r["pid"].get<std::uint32_t>(),
                                 air ? "tool_unavailable" : "no_config"));
        std::string env = slurp(tools() / "go-env");
        EXPECT_NE(env.find(fmt::format("PORT={}\n", p["port"].get<int>())), std::string::npos)
            << env;
        // GOROOT and GOPATH point into tools(), and PATH starts with both bin directories.
        // GOTMPDIR is checked only by its prefix.
        EXPECT_NE(env.find("GOROOT=" + (tools() / "go").string() + "\n"), std::string::npos) << env;
        EXPECT_NE(env.find("GOPATH=" + (tools() / "gopath").string() + "\n"), std::string::npos)
            << env;
        EXPECT_NE(env.find("PATH=" + (tools() / "go" / "bin").string() + ":" +
                           (tools() / "gopath" / "bin").string()),
                  std::string::npos)
            << env;
        EXPECT_NE(env.find("PWD=" + dir.string() + "\n"), std::string::npos) << env;
        EXPECT_NE(env.find("GOTMPDIR=" + (h.paths.temp_dir() / "zorvik-go-").string()),
                  std::string::npos)
            << env;
        EXPECT_TRUE(logged("[INFO] Server logs at " + (dir / "server.log").string()));
        // The server leads its own process group, the one the kill helpers signal.
        EXPECT_EQ(::getpgid(r["pid"].get<pid_t>()), r["pid"].get<pid_t>());
        // A new free port for the second project, so the two servers don't share one.
        next_port_free();
    }
}

TEST_F(DevServer, ARunningReloadToolIsNotReportedUntilItEndsAndThePlainStartTakesOver) {
    use_template();
    fs::path stop = tools() / "reload-tool-stop";
    // The scripted reload tool prints a line, polls for the stop file and then exits 1. While it
    // runs, no report may appear. Once the file exists, exactly one tool_unavailable report must
    // appear and the plain server must start.
    install_fake_go(
        "[ \"$1\" = mod ] && exit 0\n"
        "case \"$2\" in *@latest) echo 'reload tool up'\n"
        "  while [ ! -e '" +
        stop.string() +
        "' ]; do sleep 0.05; done; exit 1;; esac\n"
        "echo 'fake server up'\nexec sleep 30");
    next_port_free();
    auto p = create("Watched");
    fs::path dir = p["path"].get<std::string>();
    spit(dir / ".air.toml", "root = \".\"\n");
    auto pid = start(p["id"])["pid"].get<std::uint32_t>();
    ASSERT_TRUE(wait_until(
        [&] { return slurp(dir / "server.log").find("reload tool up") != std::string::npos; },
        std::chrono::seconds(10)));
    EXPECT_EQ(reports_about(pid), 0u);

    spit(stop, "");
    EXPECT_TRUE(reported_off(p["id"], pid, "tool_unavailable"));
    EXPECT_TRUE(wait_until(
        [&] { return slurp(dir / "server.log").find("fake server up") != std::string::npos; },
        std::chrono::seconds(10)));
    // The plain start is the same recorded process: the shell exec'd it.
    EXPECT_EQ(recorded_pid(p["id"]), pid);
    EXPECT_TRUE(alive(static_cast<pid_t>(pid)));
}

TEST_F(DevServer, TemplateSyncBringsOldProjectsToVersionThree) {
    struct Case {
        const char* what;
        std::optional<std::uint32_t> version;
        std::vector<std::string> template_files;
        json answer;
        std::string log_line;
    };
    const std::vector<std::string> all = {".zorvik/CLAUDE.md", ".zorvik/GEMINI.md",
                                          ".zorvik/AGENTS.md", ".zorvik/CODEX.md"};
    // Each case gives the record's template_version, the files the template holds, the expected
    // template_updated_to and an expected log line. Versions 3 and 7 give null and leave the
    // stored version as it was; an empty log_line skips the log check.
    const Case cases[] = {
        {"no version, all files", std::nullopt, all, 3,
         "[INFO] Template sync v0 -> v3 for 'P0': synced [\".zorvik/CLAUDE.md\", "
         "\".zorvik/GEMINI.md\", "
         "\".zorvik/AGENTS.md\", \".zorvik/CODEX.md\"]"},
        {"version 2, two files",
         2u,
         {".zorvik/AGENTS.md", ".zorvik/CODEX.md"},
         3,
         "[INFO] Template sync v2 -> v3 for 'P1': synced [\".zorvik/AGENTS.md\", "
         "\".zorvik/CODEX.md\"]"},
        {"version 1, no files", 1u, {}, 3, "[WARN] Template sync v1 -> v3: no files found to sync"},
        {"current version", 3u, all, nullptr, ""},
        {"newer version", 7u, all, nullptr, ""},
    };
    fs::path tmpl = use_template();
    install_fake_server();
    int i = 0;
    for (const auto& c : cases) {
        std::error_code ec;
        // The template's .zorvik is cleared for each case, so it holds only that case's files. ec
        // absorbs the missing directory on the first pass.
        fs::remove_all(tmpl / ".zorvik", ec);
        for (const auto& f : c.template_files) spit(tmpl / f, "template " + f);
        next_port_free();
        auto p = create("P" + std::to_string(i++));
        std::string id = p["id"];
        fs::path dir = p["path"].get<std::string>();
        // Every project file starts as "own", so a file that reads "template ..." afterwards
        // proves it was synced.
        for (const auto& f : all) spit(dir / f, "own");
        ASSERT_TRUE(
            ProjectStore::update(h.ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
                f.find(id)->template_version = c.version;
                return true;
            }));

        auto r = start(id);
        EXPECT_EQ(r["template_updated_to"], c.answer) << c.what;
        auto stored = store().find(id)->template_version;
        // The stored version becomes 3 whenever a sync is reported; otherwise it stays as set, so
        // 7 stays 7 and 3 stays 3.
        EXPECT_EQ(stored, c.answer.is_null() ? c.version : std::optional<std::uint32_t>(3))
            << c.what;
        for (const auto& f : all) {
            bool synced = !c.answer.is_null() &&
                          std::find(c.template_files.begin(), c.template_files.end(), f) !=
                              c.template_files.end();
            EXPECT_EQ(slurp(dir / f), synced ? "template " + f : "own") << c.what << " " << f;
        }
        if (!c.log_line.empty()) {
            EXPECT_TRUE(logged(c.log_line)) << c.what;
        }
        // The next start finds the project current.
        if (!c.answer.is_null()) {
            EXPECT_TRUE(start(id)["template_updated_to"].is_null()) << c.what;
        }
    }
}

TEST_F(DevServer, TemplateSyncReplacesALinkInsteadOfWritingThroughIt) {
    fs::path tmpl = use_template();
    spit(tmpl / ".zorvik" / "CLAUDE.md", "template");
    install_fake_server();
    next_port_free();
    auto p = create("Linked");
    fs::path outside = h.paths.root() / "outside.md";
    spit(outside, "not the project's");
    fs::path own = fs::path(p["path"].get<std::string>()) / ".zorvik" / "CLAUDE.md";
    fs::remove(own);
    // The project's file becomes a link to an outside file. The sync must replace the link with a
    // regular file holding the template and leave the outside file as it was.
    fs::create_symlink(outside, own);
    ASSERT_TRUE(
        ProjectStore::update(h.ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            f.find(p["id"].get<std::string>())->template_version = std::nullopt;
            return true;
        }));
    EXPECT_EQ(start(p["id"])["template_updated_to"], 3);
    EXPECT_EQ(slurp(outside), "not the project's");
    EXPECT_FALSE(fs::is_symlink(own));
    EXPECT_EQ(slurp(own), "template");
}

TEST_F(DevServer, WithoutGoTheStartFailsAfterTheOldServerIsKilled) {
    use_template();
    install_fake_server();
    next_port_free();
    auto p = create("Gone Go");
    std::string id = p["id"];
    auto old_pid = start(id)["pid"].get<pid_t>();
    ASSERT_TRUE(alive(old_pid));
    // With go removed, the start still kills the old server before failing. projects.json stays
    // byte-for-byte as it was, so nothing is recorded.
    fs::remove(go_path());
    std::string before = slurp(h.paths.data_dir() / "projects.json");

    auto r = run("start_go_server", {{"id", id}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(
        r.error(),
        json({{"type", "ProcessError"},
              {"message", "Go binary not found at " + go_path().string() +
                              ". Please wait for setup to complete before starting a project."}}));
    EXPECT_TRUE(wait_until([&] { return !alive(old_pid); }, std::chrono::seconds(5)));
    EXPECT_EQ(slurp(h.paths.data_dir() / "projects.json"), before);
}

TEST_F(DevServer, UnknownIdsAreNotFound) {
    use_template();
    // All four commands give the same NotFound error for an unknown id, and export writes no file.
    const std::pair<const char*, json> calls[] = {
        {"start_go_server", {{"id", "nope"}}},
        {"stop_go_server", {{"id", "nope"}}},
        {"delete_project", {{"id", "nope"}}},
        {"export_project", {{"id", "nope"}, {"savePath", (h.paths.root() / "x.zip").string()}}},
    };
    for (const auto& [cmd, args] : calls) {
        auto r = run(cmd, args);
        ASSERT_FALSE(r.has_value()) << cmd;
        EXPECT_EQ(r.error(), json({{"type", "NotFound"}, {"message", "Project nope not found"}}))
            << cmd;
    }
    EXPECT_FALSE(fs::exists(h.paths.root() / "x.zip"));
}

TEST_F(DevServer, AStalePidOfAnUnrelatedProcessIsNeverSignalled) {
    use_template();
    install_fake_server();
    next_port_free();
    auto p = create("Stale");
    std::string id = p["id"];
    SpawnOptions o;
    o.argv = {"sleep", "30"};
    o.cwd = h.paths.root();
    auto unrelated = spawn(o);
    ASSERT_TRUE(unrelated.has_value());
    // Writes the unrelated sleep's pid into the record. This is done before the start, before the
    // stop and before exit clean-up, and none of them may signal it.
    auto set_pid = [&] {
        ASSERT_TRUE(
            ProjectStore::update(h.ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
                f.find(id)->go_server_pid = static_cast<std::uint32_t>(unrelated->pid());
                return true;
            }));
    };
    set_pid();
    auto ours = start(id)["pid"].get<pid_t>();
    // The start returns a pid of its own and does not adopt the recorded one.
    EXPECT_NE(ours, unrelated->pid());
    kill_process_tree(static_cast<std::uint32_t>(ours));  // its record is about to be overwritten
    set_pid();
    ASSERT_TRUE(run("stop_go_server", {{"id", id}}).has_value());
    EXPECT_EQ(recorded_pid(id), std::nullopt);
    set_pid();
    cleanup_children_on_exit(h.ctx);
    EXPECT_TRUE(alive(unrelated->pid()));
    // try_wait has no value, so the unrelated sleep has not exited.
    EXPECT_FALSE(unrelated->try_wait().has_value());
}

TEST_F(DevServer, ConcurrentStartsRecordEveryServerAndLeaveOnePerProject) {
    use_template();
    install_fake_server();
    std::vector<json> projects;
    for (int i = 0; i < 3; ++i) {
        next_port_free();
        projects.push_back(create("Busy " + std::to_string(i)));
    }
    std::vector<std::thread> threads;
    for (const auto& p : projects) {
        // Three starts per project run on nine threads at once. Afterwards each record must hold a
        // live pid, and exactly one process may work in each project's directory.
        for (int k = 0; k < 3; ++k) threads.emplace_back([&] { start(p["id"]); });
    }
    for (auto& t : threads) t.join();
    for (const auto& p : projects) {
        auto pid = recorded_pid(p["id"]);
        ASSERT_TRUE(pid.has_value()) << p["name"];
        EXPECT_TRUE(alive(static_cast<pid_t>(*pid))) << p["name"];
        fs::path dir = p["path"].get<std::string>();
        EXPECT_TRUE(
            wait_until([&] { return processes_in(dir).size() == 1; }, std::chrono::seconds(5)))
            << p["name"];
    }
}

}  // namespace
}  // namespace zorvik::test
