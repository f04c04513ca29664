/*
 * Tests deleting, exporting and orphan clean-up of projects, and the clean-up run before exit,
 * through the dispatcher commands of ProjectsTest. ProjectLifecycle's make() moves next_port to a
 * free port before each create, so every project the tests make sits on a port the fixture owns,
 * and TearDown's stop-and-kill can reach it. The helpers spawn outside tools: perl holds a port
 * the way a surviving server would, unzip lists archives, and git breaks or inspects repositories.
 * Several tests run commands from many threads at once and then check that the store, the project
 * directories and the process table still agree.
 */
#include <atomic>
#include <thread>

#include "fixture.hpp"
#include "utils/platform/kill.hpp"

namespace zorvik::test {
namespace {

// A process of the test's own that listens on `port` (what a server that survived looks like).
Child listener(std::uint16_t port) {
    // Perl binds '::' on the given port and sleeps. The helper then waits up to 10 s until
    // find_port_listeners sees the port taken, so a caller can rely on it being held. If the spawn
    // failed it returns a default Child after the expectation has already failed.
    SpawnOptions o;
    o.argv = {"perl", "-MIO::Socket::IP", "-e",
              "my $s = IO::Socket::IP->new(LocalHost => '::', LocalPort => " +
                  std::to_string(port) + ", Listen => 5, ReuseAddr => 1) or die; sleep 30;"};
    auto c = spawn(o);
    EXPECT_TRUE(c.has_value());
    EXPECT_TRUE(
        wait_until([&] { return !find_port_listeners(port).empty(); }, std::chrono::seconds(10)));
    return c ? std::move(*c) : Child();
}

// `unzip -Z1` prints one entry name per line, with directories ending in '/'. The result is an
// empty string when the command cannot run, so the comparisons fail instead of throwing.
std::string unzip_list(const fs::path& zip) {
    SpawnOptions o;
    o.argv = {"unzip", "-Z1", zip.string()};
    auto r = run_capture(o);
    return r ? r->out : std::string();
}

// The identity is passed with -c, so commits work under the empty HOME set by ProjectsEnvironment.
// The result is stdout followed by stderr, so callers can look for git's messages in either.
std::string git(const fs::path& dir, std::vector<std::string> args) {
    SpawnOptions o;
    o.argv = {"git", "-c", "user.email=t@example.com", "-c", "user.name=t"};
    for (auto& a : args) o.argv.push_back(std::move(a));
    o.cwd = dir;
    auto r = run_capture(o);
    return r ? r->out + r->err : std::string();
}

// pdir is the directory holding every project's directory. make() calls next_port_free first, so
// the new project's port is free and is in owned_ports; TearDown therefore keeps the record and
// cleans it up.
class ProjectLifecycle : public ProjectsTest {
  protected:
    fs::path pdir() const { return h.paths.data_dir() / "projects"; }
    json make(const std::string& name) {
        next_port_free();
        return create(name);
    }
};

// The scripted go exits 0 for `go mod ...` and sleeps otherwise, so start_go_server gets a
// long-lived process to record. The perl listener stands for a server that outlived its record on
// the doomed project's port.
TEST_F(ProjectLifecycle, DeleteStopsTheServerAndThePortAndRemovesDirectoryAndRecord) {
    use_template();
    install_fake_go("[ \"$1\" = mod ] && exit 0\nexec sleep 30");
    auto keep = make("Keep");
    auto p = make("Doomed");
    std::string id = p["id"];
    auto server = run("start_go_server", {{"id", id}});
    ASSERT_TRUE(server.has_value());
    auto server_pid = (*server)["pid"].get<pid_t>();
    Child on_port = listener(p["port"].get<std::uint16_t>());

    ASSERT_TRUE(run("delete_project", {{"id", id}}).has_value());
    EXPECT_TRUE(wait_until([&] { return !alive(server_pid); }, std::chrono::seconds(5)));
    // wait_for returns a value only once the perl child has exited, which shows the delete also
    // killed whatever held the project's port and not just the recorded pid.
    EXPECT_TRUE(on_port.wait_for(std::chrono::seconds(60)).has_value());
    EXPECT_FALSE(fs::exists(p["path"].get<std::string>()));
    auto f = store();
    // Only Keep remains, and its directory is untouched, so the delete touched nothing outside the
    // deleted project.
    ASSERT_EQ(f.projects.size(), 1u);
    EXPECT_EQ(f.projects[0].id, keep["id"].get<std::string>());
    EXPECT_TRUE(fs::exists(keep["path"].get<std::string>()));
    EXPECT_TRUE(logged("[INFO] Deleted project 'Doomed'"));
}

// SHELL is /bin/sh, so the pty's shell expands `echo $$` to its own pid. That pid lets the test
// check which shells die.
TEST_F(ProjectLifecycle, DeleteClosesOnlyTheProjectsOwnTerminalSessions) {
    register_terminal_commands(d);
    ::setenv("SHELL", "/bin/sh", 1);
    use_template();
    auto a = make("With Terminal");
    auto b = make("Other");
    // Opens a pty for project p and has its shell write its pid to pid_file. Returns the pty id
    // and the shell's pid.
    auto open = [&](const json& p, const std::string& pid_file) {
        auto r =
            run("create_pty",
                {{"projectId", p["id"]}, {"projectPath", p["path"]}, {"rows", 24}, {"cols", 80}});
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().dump());
        std::string id = r ? r->get<std::string>() : "";
        std::string line = "echo $$ > " + (h.paths.root() / pid_file).string() + "\n";
        EXPECT_TRUE(run("write_pty", {{"ptyId", id}, {"data", test::bytes_arg(line)}}));
        pid_t pid = 0;
        EXPECT_TRUE(wait_until(
            [&] {
                auto text = slurp(h.paths.root() / pid_file);
                // The pid is parsed only once the line ends in '\n', so a half-written file is
                // never read. For example, "4711\n" gives 4711, while "47" keeps the loop waiting.
                return !text.empty() && text.back() == '\n' && (pid = std::stoi(text)) > 0;
            },
            std::chrono::seconds(10)));
        return std::pair{id, pid};
    };
    auto [pty_a, shell_a] = open(a, "a.pid");
    auto [pty_b, shell_b] = open(b, "b.pid");

    ASSERT_TRUE(run("delete_project", {{"id", a["id"]}}).has_value());
    EXPECT_TRUE(wait_until([&] { return !alive(shell_a); }, std::chrono::seconds(5)));
    EXPECT_TRUE(logged("[INFO] Killed PTY session " + pty_a + " for project delete"));
    // After the delete, the deleted project's pty id is unknown to write_pty and gives NotFound.
    // Project b's shell still lives and still accepts input.
    auto gone = run("write_pty", {{"ptyId", pty_a}, {"data", test::bytes_arg("\n")}});
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error()["type"], "NotFound");
    EXPECT_TRUE(alive(shell_b));
    EXPECT_TRUE(run("write_pty", {{"ptyId", pty_b}, {"data", test::bytes_arg("\n")}}).has_value());
}

// Removing the record must not depend on the directory still existing.
TEST_F(ProjectLifecycle, DeleteOfAProjectWhoseDirectoryIsGoneRemovesTheRecord) {
    use_template();
    auto p = make("Vanished");
    fs::remove_all(p["path"].get<std::string>());
    ASSERT_TRUE(run("delete_project", {{"id", p["id"]}}).has_value());
    EXPECT_TRUE(store().projects.empty());
}

// Each case edits a fresh record through ProjectStore::update, which skips create's checks.
// delete_project must then fail with IoError, leave projects.json byte-for-byte unchanged and
// remove nothing outside the project.
TEST_F(ProjectLifecycle, DeleteRefusesPathsThatAreNotItsOwnProjectDirectory) {
    use_template();
    fs::path outside = h.paths.root() / "precious";
    spit(outside / "file.txt", "keep");
    fs::path link_target = h.paths.root() / "linked";
    spit(link_target / "file.txt", "keep");
    struct Case {
        const char* what;
        std::function<void(Project&)> change;
    };
    const Case cases[] = {
        {"path outside the projects directory", [&](Project& p) { p.path = outside.string(); }},
        {"path that climbs out",
         [&](Project& p) { p.path = (pdir() / ".." / ".." / "precious").string(); }},
        {"slug that names the projects directory",
         [&](Project& p) {
             p.slug = "..";
             p.path = (pdir() / "..").string();
         }},
        {"symlink in place of the directory",
         [&](Project& p) {
             // The project's real directory is replaced by a link into link_target. Deleting must
             // not reach the file the link points to.
             fs::remove_all(p.path);
             fs::create_directory_symlink(link_target, p.path);
         }},
    };
    int i = 0;
    for (const auto& c : cases) {
        // Each case gets its own project, because a case leaves its record broken. The counter
        // keeps the names distinct.
        auto p = make("Guarded " + std::to_string(i++));
        std::string id = p["id"];
        ASSERT_TRUE(
            ProjectStore::update(h.ctx, [&](ProjectsFile& f) -> std::expected<bool, ProjectError> {
                c.change(*f.find(id));
                return true;
            }));
        // This snapshot proves that the refused delete wrote nothing to the store.
        auto before = slurp(h.paths.data_dir() / "projects.json");
        auto r = run("delete_project", {{"id", id}});
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error()["type"], "IoError") << c.what;
        EXPECT_TRUE(r.error()["message"].get<std::string>().starts_with(
            "Failed to remove project directory: "))
            << c.what;
        EXPECT_EQ(slurp(h.paths.data_dir() / "projects.json"), before) << c.what;
        EXPECT_EQ(slurp(outside / "file.txt"), "keep") << c.what;
        EXPECT_EQ(slurp(link_target / "file.txt"), "keep") << c.what;
        EXPECT_TRUE(fs::exists(h.paths.data_dir())) << c.what;
    }
}

// The two template files become the project's first commit. An untracked file and an edit to
// main.go are then added, and the archive must hold only the committed files, with main.go as
// committed.
TEST_F(ProjectLifecycle, ExportHoldsTheLastCommitOnly) {
    spit(use_template() / "main.go", "package main\n");
    spit(use_template() / "static" / "app.css", "body{}\n");
    auto p = make("Export Me");
    fs::path dir = p["path"].get<std::string>();
    spit(dir / "uncommitted.txt", "not in the archive");
    spit(dir / "main.go", "package main // edited\n");

    fs::path zip = h.paths.root() / "out" / "export.zip";
    fs::create_directories(zip.parent_path());
    ASSERT_TRUE(run("export_project", {{"id", p["id"]}, {"savePath", zip.string()}}).has_value());
    EXPECT_EQ(unzip_list(zip), "main.go\nstatic/\nstatic/app.css\n");
    SpawnOptions o;
    o.argv = {"unzip", "-p", zip.string(), "main.go"};
    EXPECT_EQ(run_capture(o)->out, "package main\n");
    EXPECT_TRUE(logged("[INFO] Exported project 'Export Me' to " + zip.string()));
    // The output directory holds only the zip, so the export leaves no temporary file beside its
    // target.
    EXPECT_EQ(std::vector<fs::path>(fs::directory_iterator(zip.parent_path()), {}),
              std::vector<fs::path>{zip});

    // A relative path is taken from the project directory.
    ASSERT_TRUE(run("export_project", {{"id", p["id"]}, {"savePath", "rel.zip"}}).has_value());
    // The listing matches the first export because the edits are still uncommitted and HEAD has
    // not moved.
    EXPECT_EQ(unzip_list(dir / "rel.zip"), "main.go\nstatic/\nstatic/app.css\n");
}

// Every name the file system takes is a valid target, up to its 255-byte limit; a NUL would
// cut the name short and is refused before anything is written.
TEST_F(ProjectLifecycle, ExportNamesUpToTheLimitAndNoneWithANul) {
    spit(use_template() / "main.go", "package main\n");
    auto p = make("Named");
    fs::path out = h.paths.root() / "names";
    fs::create_directories(out);
    // Each name is bytes-4 letters plus ".zip", exactly `bytes` bytes long. For example, 255 gives
    // 251 'n' + 4 = 255. Each archive is removed again, so `out` ends up empty.
    for (std::size_t bytes : {214u, 230u, 254u, 255u}) {
        fs::path target = out / (std::string(bytes - 4, 'n') + ".zip");
        auto r = run("export_project", {{"id", p["id"]}, {"savePath", target.string()}});
        ASSERT_TRUE(r.has_value()) << bytes << " bytes: " << r.error().dump();
        EXPECT_EQ(unzip_list(target), "main.go\n") << bytes;
        fs::remove(target);
    }
    // The NUL sits in the middle of a name, alone, or after a valid path. The explicit length 5 is
    // needed because a plain literal would stop at the NUL.
    const std::string with_nul[] = {(out / "cut").string() + std::string("\0.zip", 5),
                                    std::string("\0", 1), (out / "a.zip").string() + '\0'};
    for (const auto& path : with_nul) {
        auto r = run("export_project", {{"id", p["id"]}, {"savePath", path}});
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), json({{"type", "ValidationError"},
                                   {"message", "Invalid save path: it contains a NUL byte"}}));
    }
    // `out` is empty: the valid exports were removed, and no NUL path was cut short into a file
    // such as out/cut.
    EXPECT_EQ(std::distance(fs::directory_iterator(out), {}), 0) << "nothing written anywhere";
}

// Each case breaks the project's repository and exports onto an existing file. The error must be a
// ProcessError starting with "git archive failed: " and carrying git's own words, and the old file
// must survive alone.
TEST_F(ProjectLifecycle, FailedExportKeepsAnExistingFileAndNamesGitsComplaint) {
    spit(use_template() / "main.go", "package main\n");
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> breaks;
        const char* complaint;
    };
    const Case cases[] = {
        {"repository without a commit",
         [](const fs::path& dir) {
             // A fresh `git init` gives a repository without a commit, so there is no HEAD to
             // archive.
             fs::remove_all(dir / ".git");
             git(dir, {"init", "-q"});
         },
         "fatal: "},
        // The data directory sits in a repository of its own: git must not export that one.
        {"no repository inside an enclosing one",
         [&](const fs::path& dir) {
             fs::remove_all(dir / ".git");
             // The outer repository gets a real commit, so archiving it would succeed. Only git's
             // refusal proves the export asked about the project's own directory.
             git(h.paths.root(), {"init", "-q"});
             spit(h.paths.root() / "outer.txt", "outer");
             git(h.paths.root(), {"add", "outer.txt"});
             git(h.paths.root(), {"commit", "-q", "-m", "outer"});
         },
         "not a git repository"},
    };
    int i = 0;
    for (const auto& c : cases) {
        auto p = make("Broken " + std::to_string(i++));
        fs::path dir = p["path"].get<std::string>();
        c.breaks(dir);
        fs::path target = h.paths.root() / "keep" / "existing.zip";
        spit(target, "an earlier export");
        auto r = run("export_project", {{"id", p["id"]}, {"savePath", target.string()}});
        ASSERT_FALSE(r.has_value()) << c.what;
        EXPECT_EQ(r.error()["type"], "ProcessError") << c.what;
        auto message = r.error()["message"].get<std::string>();
        EXPECT_TRUE(message.starts_with("git archive failed: ")) << c.what << message;
        EXPECT_NE(message.find(c.complaint), std::string::npos) << c.what << message;
        EXPECT_EQ(slurp(target), "an earlier export") << c.what;
        // Exactly one entry remains, so the failed export left no partial or temporary file.
        EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), {}), 1) << c.what;
    }
    // A project whose directory is gone is NotFound before git runs, and the message names the
    // recorded path.
    auto p = make("No Dir");
    fs::remove_all(p["path"].get<std::string>());
    auto r =
        run("export_project", {{"id", p["id"]}, {"savePath", (h.paths.root() / "x.zip").string()}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              json({{"type", "NotFound"},
                    {"message", "Project directory not found: " + p["path"].get<std::string>()}}));
}

TEST_F(ProjectLifecycle, OrphanCleanupRemovesOnlyUnknownDirectories) {
    use_template();
    // Before any project exists, clean-up returns an empty array.
    auto none = run("cleanup_orphan_projects");
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(*none, json::array());

    // Next to the known project there are a nested orphan directory, a plain file and a link to an
    // outside directory. Only the directory and the link are reported and removed.
    auto p = make("Known");
    fs::create_directories(pdir() / "orphan" / "deep");
    spit(pdir() / "orphan" / "deep" / "f", "x");
    spit(pdir() / "stray-file", "plain files stay");
    fs::path outside = h.paths.root() / "outside-dir";
    spit(outside / "f", "kept");
    fs::create_directory_symlink(outside, pdir() / "link-to-dir");

    auto r = run("cleanup_orphan_projects");
    ASSERT_TRUE(r.has_value());
    auto names = r->get<std::vector<std::string>>();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"link-to-dir", "orphan"}));
    EXPECT_TRUE(fs::exists(p["path"].get<std::string>()));
    EXPECT_TRUE(fs::exists(pdir() / "stray-file"));
    EXPECT_FALSE(fs::exists(pdir() / "orphan"));
    EXPECT_EQ(slurp(outside / "f"), "kept");  // a link is removed, never what it points to
    EXPECT_TRUE(logged("[INFO] Removed orphan project directory: orphan"));
}

// Clean-ups that overlap (the interface starts one at each start-up) all succeed, and each
// orphan is removed and reported once.
TEST_F(ProjectLifecycle, ConcurrentOrphanCleanupsReportEachOrphanOnce) {
    use_template();
    auto known = make("Known");
    std::vector<std::string> orphans;
    // Four clean-ups on separate threads share 60 orphans of five subdirectories each. Their
    // sorted replies must equal the orphan list exactly, so no name is missed or reported twice,
    // and every reply must succeed.
    for (int i = 0; i < 60; ++i) {
        std::string name = "orphan-" + std::to_string(i);
        for (int j = 0; j < 5; ++j) spit(pdir() / name / ("d" + std::to_string(j)) / "f", "x");
        orphans.push_back(name);
    }
    constexpr int kCleanups = 4;
    std::vector<PageReply> replies(kCleanups);
    std::vector<std::thread> threads;
    for (int i = 0; i < kCleanups; ++i)
        threads.emplace_back([&, i] { replies[i] = run("cleanup_orphan_projects"); });
    for (auto& t : threads) t.join();
    std::vector<std::string> reported;
    for (const auto& r : replies) {
        ASSERT_TRUE(r.has_value()) << r.error().dump();
        for (const auto& name : *r) reported.push_back(name.get<std::string>());
    }
    std::sort(reported.begin(), reported.end());
    std::sort(orphans.begin(), orphans.end());
    EXPECT_EQ(reported, orphans);
    for (const auto& name : orphans) EXPECT_FALSE(fs::exists(pdir() / name)) << name;
    EXPECT_TRUE(fs::exists(known["path"].get<std::string>()));
}

TEST_F(ProjectLifecycle, OrphanCleanupDuringCreationsKeepsEveryNewProject) {
    spit(use_template() / "main.go", "package main\n");
    make("Seed");  // the store exists, so the clean-up really looks for orphans
    std::atomic<bool> creating{true};
    // The sweeper keeps running clean-ups while six creators run. Every new project must still end
    // up with its template file and its first commit, so no half-built directory was taken for an
    // orphan.
    std::thread sweeper([&] {
        while (creating) EXPECT_TRUE(run("cleanup_orphan_projects").has_value());
    });
    std::vector<std::thread> creators;
    for (int i = 0; i < 6; ++i)
        creators.emplace_back([&, i] { create("Fresh " + std::to_string(i)); });
    for (auto& t : creators) t.join();
    // `creating` is cleared only after every creator has joined, so the sweeper runs across all
    // the creations.
    creating = false;
    sweeper.join();
    auto f = store();
    // 7 is Seed plus the six Fresh projects.
    ASSERT_EQ(f.projects.size(), 7u);
    for (const auto& p : f.projects) {
        EXPECT_TRUE(fs::exists(fs::path(p.path) / "main.go")) << p.name;
        EXPECT_EQ(git(p.path, {"log", "--format=%s"}), "Initial zorvik template\n") << p.name;
    }
}

// In each of four rounds a second start runs on another thread while delete_project runs.
// Afterwards no live process may have its working directory inside the project, and the directory
// and record must be gone.
TEST_F(ProjectLifecycle, DeleteRacingAStartLeavesNoServerBehind) {
    use_template();
    install_fake_go("[ \"$1\" = mod ] && exit 0\nexec sleep 30");
    // Live processes whose working directory is (or was) inside `dir`.
    auto left_in = [](const fs::path& dir) {
        std::vector<pid_t> out;
        for (const auto& e : fs::directory_iterator("/proc")) {
            auto name = e.path().filename().string();
            // Non-numeric /proc entries such as "self" are not processes and are skipped. The
            // working directory is matched by prefix, so processes in subdirectories count too.
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            pid_t pid = std::stoi(name);
            if (process_cwd(pid).starts_with(dir.string()) && alive(pid)) out.push_back(pid);
        }
        return out;
    };
    for (int round = 0; round < 4; ++round) {
        auto p = make("Racing " + std::to_string(round));
        std::string id = p["id"];
        // The first start is awaited, so a server already exists. The threaded start's result is
        // ignored, because either it or the delete may win.
        ASSERT_TRUE(run("start_go_server", {{"id", id}}).has_value());
        std::thread starter([&] { (void)run("start_go_server", {{"id", id}}); });
        auto deleted = run("delete_project", {{"id", id}});
        starter.join();
        ASSERT_TRUE(deleted.has_value()) << deleted.error().dump();
        fs::path dir = p["path"].get<std::string>();
        EXPECT_TRUE(wait_until([&] { return left_in(dir).empty(); }, std::chrono::seconds(5)))
            << "round " << round;
        EXPECT_FALSE(fs::exists(dir));
        EXPECT_EQ(store().find(id), nullptr);
    }
}

// Without projects.json every directory would look unknown. Clean-up must then remove nothing,
// return an empty array and log a warning.
TEST_F(ProjectLifecycle, OrphanCleanupRemovesNothingWhenTheStoreIsLost) {
    use_template();
    auto p = make("Precious");
    fs::remove(h.paths.data_dir() / "projects.json");
    auto r = run("cleanup_orphan_projects");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, json::array());
    EXPECT_TRUE(fs::exists(p["path"].get<std::string>()));
    EXPECT_TRUE(logged("[WARN] Skipping orphan clean-up"));
}

// Two projects have recorded servers; the third has only a listener on its port. Exit clean-up
// must end all three and clear every go_server_pid.
TEST_F(ProjectLifecycle, ExitCleanupKillsEveryServerAndPortAndClearsThePids) {
    use_template();
    install_fake_go("[ \"$1\" = mod ] && exit 0\nexec sleep 30");
    auto a = make("Alpha");
    auto b = make("Beta");
    auto c = make("Gamma");
    auto pa = (*run("start_go_server", {{"id", a["id"]}}))["pid"].get<pid_t>();
    auto pb = (*run("start_go_server", {{"id", b["id"]}}))["pid"].get<pid_t>();
    Child on_c_port = listener(c["port"].get<std::uint16_t>());  // no recorded server

    cleanup_children_on_exit(h.ctx);
    EXPECT_TRUE(wait_until([&] { return !alive(pa) && !alive(pb); }, std::chrono::seconds(5)));
    EXPECT_TRUE(on_c_port.wait_for(std::chrono::seconds(5)).has_value());
    for (const auto& p : store().projects) EXPECT_EQ(p.go_server_pid, std::nullopt) << p.name;
    EXPECT_TRUE(logged("[INFO] Cleaning up child processes before exit"));
    EXPECT_TRUE(logged(fmt::format("[INFO] Killing Go server pid {} for 'Alpha'", pa)));
}

// An unparsable store must neither block the clean-up from returning nor be rewritten.
TEST_F(ProjectLifecycle, ExitCleanupWithABrokenStoreStillReturns) {
    spit(h.paths.data_dir() / "projects.json", "not json");
    cleanup_children_on_exit(h.ctx);
    EXPECT_EQ(slurp(h.paths.data_dir() / "projects.json"), "not json");
}

}  // namespace
}  // namespace zorvik::test
