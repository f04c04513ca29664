// The state files the app writes: a new file never carries more than the umask allows,
// secrets stay owner-only, the app's own directories are private, and what an interrupted
// save leaves behind is cleared at the next start.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>

#include "commands/app.hpp"
#include "commands/auth.hpp"
#include "commands/deploy.hpp"
#include "commands/preferences.hpp"
#include "commands/projects.hpp"
#include "commands/recovery.hpp"
#include "commands/setup.hpp"
#include "service/service_fixture.hpp"
#include "service/tool_paths.hpp"

namespace zorvik {
namespace {

const std::string kStoredSession = R"({"token":"t","expiresAt":"2030-01-01T00:00:00Z",
  "user":{"id":"u","name":"A","email":"a@example.test","image":null}})";

mode_t mode_of(const fs::path& p) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) return 07777;
    return st.st_mode & 07777;
}

class ScopedUmask {
  public:
    explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old_); }

  private:
    mode_t old_;
};

struct StateFile {
    const char* name;
    mode_t before_umask;  // the mode a plain creation asks for
    std::function<fs::path(test::ServiceHarness&)>
        write;  // writes the file twice, answers its path
};

const std::vector<StateFile>& state_files() {
    static const std::vector<StateFile> files = {
        {"projects.json", 0644,
         [](test::ServiceHarness& s) {
             EXPECT_TRUE(save_projects(s.h.ctx, ProjectsFile{}));
             EXPECT_TRUE(save_projects(s.h.ctx, ProjectsFile{}));
             return *projects_file_path(s.h.ctx);
         }},
        {"preferences.json", 0666,
         [](test::ServiceHarness& s) {
             EXPECT_TRUE(save_preferences(s.h.ctx, AppPreferences{}));
             EXPECT_TRUE(save_preferences(s.h.ctx, AppPreferences{}));
             return s.h.paths.data_dir() / "preferences.json";
         }},
        {"recovery file", 0666,
         [](test::ServiceHarness& s) {
             EXPECT_TRUE(save_emergency_data(s.h.ctx, "crash-1", json{{"a", 1}}));
             EXPECT_TRUE(save_emergency_data(s.h.ctx, "crash-1", json{{"a", 2}}));
             return s.h.paths.data_dir() / "recovery" / "crash-1.json";
         }},
        {"setup-status.json", 0666,
         [](test::ServiceHarness& s) {
             // The setup run creates this directory; the status file is what is looked at here.
             fs::path tools = *tools_dir(s.h.paths);
             EXPECT_TRUE(create_private_dirs(tools));
             setup::SetupStatus status;
             setup::mark_tool_installed(tools, "go", status);
             setup::mark_tool_installed(tools, "node", status);
             return setup_status_path(tools);
         }},
        {"fly.toml", 0666,
         [](test::ServiceHarness& s) {
             fs::path dir = s.h.paths.root() / "project";
             fs::create_directories(dir);
             EXPECT_TRUE(deploy::write_fly_toml(dir, "app", std::nullopt));
             EXPECT_TRUE(deploy::write_fly_toml(dir, "app", "vol"));
             return dir / "fly.toml";
         }},
        {".ko.yaml", 0666,
         [](test::ServiceHarness& s) {
             fs::path dir = s.h.paths.root() / "project";
             fs::create_directories(dir);
             EXPECT_TRUE(deploy::ensure_ko_yaml(dir, "registry.example.test"));
             return dir / ".ko.yaml";
         }},
        {"auth.json", 0600,
         [](test::ServiceHarness& s) {
             s.service.route("POST", "/api/auth/desktop/exchange",
                             test::Answer{200, kStoredSession});
             EXPECT_TRUE(s.call("auth_exchange_code", {{"code", "c"}}));
             EXPECT_TRUE(s.call("auth_exchange_code", {{"code", "c"}}));
             return s.auth_file();
         }},
    };
    return files;
}

TEST(StateFileModes, FollowTheUmaskAndStayPrivateWhereTheyMust) {
    for (mode_t mask : {mode_t{022}, mode_t{077}}) {
        for (const auto& file : state_files()) {
            SCOPED_TRACE(fmt::format("{} under umask {:03o}", file.name, mask));
            ScopedUmask scoped(mask);
            test::ServiceHarness s;
            register_auth_commands(s.d);
            fs::remove_all(s.h.paths.data_dir());
            fs::path path = file.write(s);
            EXPECT_EQ(mode_of(path), file.before_umask & ~mask);
            // Nothing of the save is left beside the file.
            for (const auto& entry : fs::directory_iterator(path.parent_path())) {
                std::string n = entry.path().filename().string();
                EXPECT_FALSE(n.ends_with(".tmp") ||
                             n.starts_with("." + path.filename().string() + "."))
                    << n;
            }
            // The data directory is created private, whatever the umask.
            if (path.string().starts_with(s.h.paths.data_dir().string())) {
                EXPECT_EQ(mode_of(s.h.paths.data_dir()), 0700u);
            }
        }
    }
}

TEST(StateFileModes, AppDirectoriesAreCreatedPrivate) {
    ScopedUmask scoped(022);
    test::Harness h;
    fs::remove_all(h.paths.data_dir());
    fs::remove_all(h.paths.log_dir());
    ASSERT_TRUE(recovery_dir(h.ctx));
    EXPECT_EQ(mode_of(h.paths.data_dir()), 0700u);
    EXPECT_EQ(mode_of(h.paths.data_dir() / "recovery"), 0700u);
    log::init(log::Options{h.paths.log_dir() / "nested" / "app.log", 40000, false});
    log::info("t", "x");
    EXPECT_EQ(mode_of(h.paths.log_dir() / "nested"), 0700u);
    log::init(log::Options{});
}

// A store that others could write is narrowed when it is next saved, and the owner is told.
TEST(StateFileModes, GroupWritableStoreIsRepairedOnTheNextSave) {
    ScopedUmask scoped(0);
    test::ServiceHarness s;
    fs::path path = *projects_file_path(s.h.ctx);
    ASSERT_TRUE(save_projects(s.h.ctx, ProjectsFile{}));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_TRUE(save_projects(s.h.ctx, ProjectsFile{}));
    EXPECT_EQ(mode_of(path), 0644u);
    auto lines = s.logs.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].level, log::Level::Warn);
    EXPECT_NE(lines[0].message.find("writable by group or others"), std::string::npos);
    ASSERT_TRUE(save_projects(s.h.ctx, ProjectsFile{}));
    EXPECT_EQ(s.logs.lines().size(), 1u) << "a private store is saved without a word";
}

// Only the temporaries of the app's own saves go; look-alikes and other files stay.
TEST(StaleTemporaries, AreRemovedAtStartAndNothingElseIs) {
    test::Harness h;
    const fs::path data = h.paths.data_dir();
    const fs::path project = data / "projects" / "my-app";
    fs::create_directories(data / "recovery");
    fs::create_directories(data / "tools");
    fs::create_directories(project);
    auto touch = [](const fs::path& p) { std::ofstream(p) << "x"; };
    const std::vector<fs::path> stale = {
        data / ".projects.json.a1B2c3",    data / ".auth.json.ZZZZZZ",
        data / "preferences.tmp",          data / "recovery" / "crash-1.tmp",
        data / "recovery" / "crash.1.tmp", data / "tools" / "setup-status.tmp",
        project / ".fly.toml.Xy12Ab",
    };
    const std::vector<fs::path> kept = {
        data / "projects.json",
        data / ".projects.json.short",
        data / ".projects.json.a1B2c3d",
        data / "other.tmp",
        data / "recovery" / "crash-1.json",
        data / "recovery" / "tmp",
        data / "tools" / "go.tmp",
        project / "fly.toml",
        project / "notes.tmp",
        project / ".ko.yaml.a1B2c3",
    };
    for (const auto& p : stale) touch(p);
    for (const auto& p : kept) touch(p);
    // A directory with a temporary's name is not a file the app wrote.
    fs::create_directories(data / ".auth.json.dir123");

    remove_stale_temporaries(h.paths);
    for (const auto& p : stale) EXPECT_FALSE(fs::exists(p)) << p;
    for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
    EXPECT_TRUE(fs::is_directory(data / ".auth.json.dir123"));

    // A data directory that does not exist yet is no failure.
    fs::remove_all(data);
    remove_stale_temporaries(h.paths);
}

}  // namespace
}  // namespace zorvik
