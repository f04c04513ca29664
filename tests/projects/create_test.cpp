/*
 * Tests the create_project command through ProjectsTest helpers such as run, create, use_template,
 * store and logged. It covers trimming, validating and slugging names, and copying the Go
 * workspace template while skipping .db files. It also covers the initial git commit, ports taken
 * from next_port, refusals that leave projects.json untouched, clean-up after a failed copy, go
 * mod tidy under the toolchain environment, and concurrent creations. Each test checks the
 * command's JSON answer against the stored ProjectsFile, projects.json on disk and the project
 * directory. git_out reads the resulting repository through git.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <thread>

#include "fixture.hpp"
#include "utils/text.hpp"

namespace zorvik::test {
namespace {

// Returns git's stdout, or "" when run_capture fails. The exit status is not checked, so a git
// that fails silently also gives "".
std::string git_out(const fs::path& dir, std::vector<std::string> args) {
    SpawnOptions o;
    o.argv = {"git"};
    for (auto& a : args) o.argv.push_back(std::move(a));
    o.cwd = dir;
    auto r = run_capture(o);
    return r ? r->out : std::string();
}

class CreateProject : public ProjectsTest {};

TEST_F(CreateProject, NamesAreTrimmedValidatedAndTurnedIntoSlugs) {
    struct Case {
        std::string name;
        // An empty stored_name marks a refusal, and slug_or_error then holds the expected error
        // message instead of a slug.
        std::string stored_name;  // empty: refused
        std::string slug_or_error;
    };
    // The limit counts characters, not bytes: 49 accents plus "a" is 50 characters (99 bytes) and
    // is accepted, while 49 accents plus "ab" is 51 and is refused.
    std::string accents;  // "é" 49 times: 98 bytes, 49 characters
    for (int i = 0; i < 49; ++i) accents += "\xc3\xa9";
    // The slug keeps only ASCII letters and digits, lowercased. Each run of other characters
    // becomes one hyphen, and hyphens at either end are dropped, so "--Snake_Case__99--" gives
    // "snake-case-99". Non-ASCII letters are dropped, which leaves "n-code-2" in the third case. A
    // name with only accented letters is refused as having no alphanumeric character.
    const Case cases[] = {
        {"  My App  ", "My App", "my-app"},
        {"\xe2\x80\x83\tTabbed  Inner  Space\xc2\xa0", "Tabbed  Inner  Space",
         "tabbed-inner-space"},
        {"\xc3\x9cn\xc3\xaf"
         "code 2",
         "\xc3\x9cn\xc3\xaf"
         "code 2",
         "n-code-2"},
        {"A+B tool", "A+B tool", "a-b-tool"},
        {"--Snake_Case__99--", "--Snake_Case__99--", "snake-case-99"},
        {" " + accents + "a ", accents + "a", "a"},
        {accents + "ab", "", "Project name too long (max 50 characters)"},
        {std::string(51, 'x'), "", "Project name too long (max 50 characters)"},
        {"   ", "", "Project name cannot be empty"},
        {"", "", "Project name cannot be empty"},
        {"!!!", "", "Project name must contain at least one alphanumeric character"},
        {"\xc3\xa9\xc3\xa0\xc3\xbc", "",
         "Project name must contain at least one alphanumeric character"},
    };
    for (const auto& c : cases) {
        // The template name is stored exactly as given.
        auto r = run("create_project", {{"name", c.name}, {"template", "codex"}});
        if (c.stored_name.empty()) {
            ASSERT_FALSE(r.has_value()) << c.name;
            EXPECT_EQ(r.error(), json({{"type", "ValidationError"}, {"message", c.slug_or_error}}))
                << c.name;
            continue;
        }
        ASSERT_TRUE(r.has_value()) << c.name << " " << r.error().dump();
        EXPECT_EQ((*r)["name"], c.stored_name);
        EXPECT_EQ((*r)["slug"], c.slug_or_error);
        EXPECT_EQ((*r)["template"], "codex");
    }
}

TEST_F(CreateProject, CopiesTheTemplateCommitsAndRecordsTheProject) {
    fs::path tmpl = use_template();
    spit(tmpl / "main.go", "package main\n");
    // Only names whose std::filesystem extension is exactly lowercase ".db" are skipped, at any
    // depth. "notes.DB" differs in case, while "db" and ".db" have no extension, so these three
    // are copied.
    spit(tmpl / "data.db", "skip me");
    spit(tmpl / "notes.DB", "keep");
    spit(tmpl / "db", "keep");
    spit(tmpl / ".db", "keep");
    spit(tmpl / "sub" / "deep" / "cache.db", "skip me too");
    spit(tmpl / "sub" / "deep" / "run.sh", "#!/bin/sh\n");
    // Giving the script owner_all lets the exec-bit check below show that permissions survive the
    // copy.
    fs::permissions(tmpl / "sub" / "deep" / "run.sh", fs::perms::owner_all);

    auto p = create("  Shop Front ", "gemini");
    fs::path dir = h.paths.data_dir() / "projects" / "shop-front";
    EXPECT_EQ(p["path"], dir.string());
    // The first project gets 3100, the start of next_port here. A null go_server_pid is present in
    // the record, while deployed_slug is left out entirely.
    EXPECT_EQ(p["port"], 3100);
    EXPECT_EQ(p["template_version"], 3);
    EXPECT_TRUE(p["go_server_pid"].is_null());
    EXPECT_FALSE(p.contains("deployed_slug"));
    EXPECT_TRUE(is_uuid(p["id"].get<std::string>()));
    // created_at is written in UTC with an explicit +00:00 offset.
    EXPECT_TRUE(p["created_at"].get<std::string>().ends_with("+00:00"));

    EXPECT_FALSE(fs::exists(dir / "data.db"));
    EXPECT_FALSE(fs::exists(dir / "sub" / "deep" / "cache.db"));
    for (const char* kept : {"notes.DB", "db", ".db", "main.go"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    EXPECT_EQ(fs::status(dir / "sub" / "deep" / "run.sh").permissions() & fs::perms::owner_exec,
              fs::perms::owner_exec);

    // The commit subject, author email and author name are fixed by the command.
    EXPECT_EQ(git_out(dir, {"log", "--format=%s|%ae|%an"}),
              "Initial zorvik template|app@zorvik.dev|Coder\n");
    // An empty porcelain status means everything copied was committed and the skipped .db files
    // never reached the directory.
    EXPECT_EQ(git_out(dir, {"status", "--porcelain"}), "");
    EXPECT_TRUE(
        logged("[zorvik_lib::commands::projects][INFO] Copying template from: " + tmpl.string()));
    EXPECT_TRUE(logged("[INFO] Initialized git repo for project 'Shop Front'"));
    EXPECT_TRUE(logged("[INFO] Created project 'Shop Front' at port 3100"));

    // The file holds exactly what the command answered.
    auto f = store();
    ASSERT_EQ(f.projects.size(), 1u);
    // The stored record serialises to the same JSON the command returned, and next_port has moved
    // on by one.
    EXPECT_EQ(json(f.projects[0]), p);
    EXPECT_EQ(f.next_port, 3101);
    std::string text = slurp(h.paths.data_dir() / "projects.json");
    // The file spells out the null explicitly and omits the absent key rather than writing it as
    // null.
    EXPECT_NE(text.find("\"go_server_pid\": null"), std::string::npos);
    EXPECT_EQ(text.find("deployed_slug"), std::string::npos);
}

TEST_F(CreateProject, PortsComeFromNextPortAndAreNeverReused) {
    use_template();
    auto a = create("First");
    auto b = create("Second");
    EXPECT_EQ(a["port"], 3100);
    EXPECT_EQ(b["port"], 3101);
    // Removing the first without a kill of port 3100 (the test does not own it).
    ASSERT_TRUE(
        ProjectStore::update(h.ctx, [](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            f.projects.erase(f.projects.begin());
            return true;
        }));
    // The freed 3100 is not handed out again: allocation only follows next_port.
    EXPECT_EQ(create("Third")["port"], 3102);
    ASSERT_TRUE(
        ProjectStore::update(h.ctx, [](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            // The value is taken as it stands, with no search for a free port. Per the checks
            // below, the project after 65535 comes out with port 0.
            f.next_port = 65535;
            return true;
        }));
    EXPECT_EQ(create("Fourth")["port"], 65535);
    EXPECT_EQ(create("Fifth")["port"], 0);
}

// Names are compared by slug: "My  App!" slugs to "my-app", which clashes with the stored "my
// app". A directory already on disk with no store entry is refused too.
TEST_F(CreateProject, RefusesAStoredSlugOrAnExistingDirectoryAndChangesNothing) {
    use_template();
    create("my app");
    fs::create_directories(h.paths.data_dir() / "projects" / "taken");
    auto before = slurp(h.paths.data_dir() / "projects.json");

    auto same_slug = run("create_project", {{"name", "My  App!"}, {"template", "claude"}});
    ASSERT_FALSE(same_slug.has_value());
    EXPECT_EQ(same_slug.error(),
              json({{"type", "AlreadyExists"}, {"message", "Project 'my-app' already exists"}}));

    auto dir_taken = run("create_project", {{"name", "Taken"}, {"template", "claude"}});
    ASSERT_FALSE(dir_taken.has_value());
    EXPECT_EQ(
        dir_taken.error()["message"],
        "Directory " + (h.paths.data_dir() / "projects" / "taken").string() + " already exists");
    // Both refusals leave projects.json byte-for-byte unchanged, and the existing directory is
    // neither filled nor removed.
    EXPECT_EQ(slurp(h.paths.data_dir() / "projects.json"), before);
    EXPECT_TRUE(fs::is_empty(h.paths.data_dir() / "projects" / "taken"));
}

// The error names both places tried: workspace-go under the resource dir, then "../workspace-go"
// beside BUILD_SOURCE_DIR.
TEST_F(CreateProject, MissingTemplateNamesBothPlaces) {
    h.paths.set_resource_dir(h.paths.root() / "res");
    h.settings.set("BUILD_SOURCE_DIR", (h.paths.root() / "src").string());
    auto r = run("create_project", {{"name", "x"}, {"template", "claude"}});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(),
              json({{"type", "NotFound"},
                    {"message", "Go workspace template not found at " +
                                    (h.paths.root() / "res" / "workspace-go").string() + " or " +
                                    (h.paths.root() / "src" / "../workspace-go").string()}}));
    // The fallback beside the sources is used when the resource directory has none.
    fs::create_directories(h.paths.root() /
                           "src");  // the kernel resolves "src/.." only if it exists
    // With src present, "src/../workspace-go" resolves to this directory, so the fallback finds a
    // template.
    fs::create_directories(h.paths.root() / "workspace-go");
    spit(h.paths.root() / "workspace-go" / "go.mod", "module app\n");
    auto fallback = run("create_project", {{"name", "y"}, {"template", "claude"}});
    EXPECT_TRUE(fallback.has_value()) << fallback.error().dump();
}

// A failed creation takes its directory back: the same name works as soon as the cause is
// gone, without waiting for the orphan clean-up of the next start.
TEST_F(CreateProject, AFailedCopyLeavesNoDirectoryAndTheNameCanBeTriedAgain) {
    struct Case {
        const char* what;
        std::function<void(const fs::path&)> break_it, mend_it;
    };
    // Each case breaks the template, expects a failure with no project directory left behind, then
    // mends the template and creates the same name again.
    const std::vector<Case> cases = {
        {"no template", [](const fs::path& tmpl) { fs::remove_all(tmpl); },
         [](const fs::path& tmpl) { spit(tmpl / "go.mod", "module app\n"); }},
        {"a file the copy refuses, after others were copied",
         [](const fs::path& tmpl) {
             spit(tmpl / "go.mod", "module app\n");
             spit(tmpl / "a" / "main.go", "package main\n");
             // A FIFO is a file the copy refuses. A fatal ASSERT is allowed here because the
             // lambda returns void.
             ASSERT_EQ(::mkfifo((tmpl / "z-pipe").c_str(), 0644), 0);
         },
         [](const fs::path& tmpl) { fs::remove(tmpl / "z-pipe"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::path tmpl = use_template();
        c.break_it(tmpl);
        auto failed = run("create_project", {{"name", "again"}, {"template", "claude"}});
        ASSERT_FALSE(failed.has_value());
        EXPECT_FALSE(fs::exists(h.paths.data_dir() / "projects" / "again"));

        c.mend_it(tmpl);
        json made = create("again");
        ASSERT_TRUE(made.is_object());
        EXPECT_EQ(made.value("slug", ""), "again");
        // Deleting the project and the template lets the next case start from no project and a
        // fresh template.
        ASSERT_TRUE(run("delete_project", {{"id", made.value("id", "")}}).has_value());
        fs::remove_all(tmpl);
    }
}

TEST_F(CreateProject, GoModTidyRunsWithTheToolchainEnvironmentAndItsFailureIsOnlyLogged) {
    use_template();
    // The fake go exits 1 with text on stderr, which the command only logs as a WARN while
    // creation still succeeds.
    install_fake_go("echo 'tidy: no network' >&2\nexit 1");
    auto p = create("Tidy");
    EXPECT_EQ(slurp(tools() / "go-args"), "mod tidy\n");
    std::string env = slurp(tools() / "go-env");
    EXPECT_NE(env.find("GOROOT=" + (tools() / "go").string() + "\n"), std::string::npos) << env;
    EXPECT_NE(env.find("GOPATH=" + (tools() / "gopath").string() + "\n"), std::string::npos) << env;
    // The two toolchain bin dirs are put first; the trailing colon shows the inherited PATH
    // follows them.
    EXPECT_NE(env.find("PATH=" + (tools() / "go" / "bin").string() + ":" +
                       (tools() / "gopath" / "bin").string() + ":"),
              std::string::npos)
        << env;
    // PWD is the project path, so tidy runs inside the new project.
    EXPECT_NE(env.find("PWD=" + p["path"].get<std::string>()), std::string::npos) << env;
    EXPECT_TRUE(logged("[WARN] go mod tidy failed: tidy: no network\n"));
}

TEST_F(CreateProject, ResolvesTheShippedTemplateWithDebianGo) {
    install_debian_go();
    auto p = create("Real Template");
    fs::path dir = p["path"].get<std::string>();
    for (const char* f : {"go.mod", "main.go", ".air.toml", ".zorvik/CLAUDE.md",
                          ".zorvik/GEMINI.md", ".zorvik/AGENTS.md", ".zorvik/CODEX.md"}) {
        EXPECT_TRUE(fs::exists(dir / f)) << f;
    }
    EXPECT_FALSE(logged("go mod tidy failed"));
    EXPECT_EQ(git_out(dir, {"log", "--format=%s"}), "Initial zorvik template\n");
    // What a user gets must build, vet and pass its own tests offline with the standard library.
    // The tests run without vet's second, smaller pass (vet above has run every check) and
    // never as a cached result.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"vet", "./..."}, {"test", "-vet=off", "-count=1", "./..."}}) {
        SpawnOptions o;
        o.argv = {go_path().string()};
        o.argv.insert(o.argv.end(), args.begin(), args.end());
        o.cwd = dir;
        // GOROOT points at the installed toolchain so vet and test find the standard library.
        o.env = Env::inherit().set("GOROOT", (tools() / "go").string());
        auto r = run_capture(o);
        ASSERT_TRUE(r.has_value());
        EXPECT_TRUE(r->status.success()) << args[0] << ": " << r->out << r->err;
    }
    // Vet and test are expected to leave nothing that git status would report in the project.
    EXPECT_EQ(git_out(dir, {"status", "--porcelain"}), "");
}

// A failing pre-commit hook and a signing program that always fails are set in a global git
// config. The initial commit is still expected to land.
TEST_F(CreateProject, UserGitHooksAndSigningCannotBreakTheCommit) {
    spit(use_template() / "main.go", "package main\n");
    fs::path hooks = h.paths.root() / "hooks";
    write_script(hooks / "pre-commit", "#!/bin/sh\nexit 1\n");
    fs::path cfg = h.paths.root() / "gitconfig";
    spit(cfg, "[core]\n\thooksPath = " + hooks.string() +
                  "\n[commit]\n\tgpgsign = true\n[gpg]\n\tprogram = /bin/false\n");
    ::setenv("GIT_CONFIG_GLOBAL", cfg.c_str(), 1);
    // The variable is unset, not restored, before any assertion, so a failing check cannot leave
    // this config set for later tests.
    auto p = create("Hooked");
    ::unsetenv("GIT_CONFIG_GLOBAL");
    EXPECT_EQ(git_out(p["path"].get<std::string>(), {"log", "--format=%s"}),
              "Initial zorvik template\n");
}

TEST_F(CreateProject, WithoutGitTheProjectIsStillCreated) {
    use_template();
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    fs::create_directories(h.paths.root() / "empty-bin");
    ::setenv("PATH", (h.paths.root() / "empty-bin").c_str(), 1);
    auto r = run("create_project", {{"name", "No Git"}, {"template", "claude"}});
    ::setenv("PATH", old_path.c_str(), 1);
    // PATH was restored before this check, so a failed assertion cannot leave the empty PATH in
    // place for later tests.
    ASSERT_TRUE(r.has_value());
    // Only git init fails here. The commit step is then not attempted, no .git is created, and the
    // project is still recorded.
    EXPECT_TRUE(logged("[WARN] git init failed for project 'No Git'"));
    EXPECT_FALSE(logged("git initial commit failed"));
    EXPECT_FALSE(fs::exists(fs::path((*r)["path"].get<std::string>()) / ".git"));
    EXPECT_EQ(store().projects.size(), 1u);
}

// Six distinct names and four copies of "Twin" run at once. Exactly one Twin is expected to
// succeed and three to fail with AlreadyExists. That gives seven records with distinct ports and
// ids, and next_port 3100 + 7 = 3107.
TEST_F(CreateProject, ConcurrentCreationsLoseNoRecordAndShareNoName) {
    use_template();
    constexpr int kDistinct = 6, kSame = 4;
    std::vector<std::thread> threads;
    std::mutex mu;
    int same_ok = 0;
    std::vector<std::string> same_errors;
    for (int i = 0; i < kDistinct; ++i)
        threads.emplace_back([&, i] { create("Project " + std::to_string(i)); });
    for (int i = 0; i < kSame; ++i) {
        threads.emplace_back([&] {
            auto r = run("create_project", {{"name", "Twin"}, {"template", "claude"}});
            // The counters are shared by every Twin thread, so each update is made under mu.
            std::lock_guard g(mu);
            if (r) {
                ++same_ok;
            } else {
                same_errors.push_back(r.error()["type"].get<std::string>());
            }
        });
    }
    for (auto& t : threads) t.join();
    EXPECT_EQ(same_ok, 1);
    EXPECT_EQ(same_errors, std::vector<std::string>(kSame - 1, "AlreadyExists"));
    auto f = store();
    EXPECT_EQ(f.projects.size(), static_cast<std::size_t>(kDistinct + 1));
    std::set<std::uint16_t> ports;
    std::set<std::string> ids;
    for (const auto& p : f.projects) {
        ports.insert(p.port);
        ids.insert(p.id);
    }
    EXPECT_EQ(ports.size(), f.projects.size());
    EXPECT_EQ(ids.size(), f.projects.size());
    EXPECT_EQ(f.next_port, 3100 + kDistinct + 1);
}

}  // namespace
}  // namespace zorvik::test
