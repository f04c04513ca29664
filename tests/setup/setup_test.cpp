/*
 * Drives the setup commands end to end through a Dispatcher. A fake publisher stands in for the
 * outside world: a loopback OriginServer plus scripted tools that read flag files in ctrl. Each
 * test calls commands such as run_setup, clear_setup, check_setup, update_tools and get_tools_dir.
 * It then checks the "setup-progress" events in the sink, the status JSON file in the tools
 * directory, files left on disk, captured log lines and how often the server was hit.
 * progress_events shrinks each download's stream of fractions to its two ends, so the expected
 * sequences stay fixed however many fractions a download reports.
 */
#include "commands/setup.hpp"

#include <gtest/gtest.h>

#include <future>
#include <random>
#include <set>

#include "commands/registry.hpp"
#include "service/tool_paths.hpp"
#include "setup/toolchain_fakes.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"

namespace zorvik::test {
namespace {

using setup::ArchiveTool;

// One progress event: the step label, its step number and the fraction. The defaulted == lets
// whole vectors be compared with EXPECT_EQ, and operator<< below makes a mismatch print readably.
struct Ev {
    std::string step;
    int current;
    double progress;
    bool operator==(const Ev&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Ev& e) {
    return os << "(" << e.step << ", " << e.current << ", " << e.progress << ")";
}

// The "setup-progress" events, with each download's run of fractions checked and reduced to
// its first (0.0) and last (1.0) event.
std::vector<Ev> progress_events(const RecordingSink& sink) {
    std::vector<Ev> raw;
    for (const auto& e : sink.events()) {
        if (e.name != "setup-progress") continue;
        const auto& p = e.payload;
        // Every progress payload must carry exactly four keys, and total_steps is always 8.
        EXPECT_EQ(p.size(), 4u);
        EXPECT_EQ(p.at("total_steps"), 8);
        raw.push_back({p.at("step").get<std::string>(), p.at("current_step").get<int>(),
                       p.at("progress").get<double>()});
    }
    std::vector<Ev> out;
    // For a "Downloading" step, j runs over the following events with the same label and checks
    // that the fraction never decreases. Only raw[i] and raw[j] are kept. For example, Go at 0.0,
    // 0.4, 1.0 becomes 0.0 and 1.0. Any other step, or a download with a single event, passes
    // through unchanged, because then j == i.
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t j = i;
        if (raw[i].step.starts_with("Downloading")) {
            while (j + 1 < raw.size() && raw[j + 1].step == raw[i].step) {
                EXPECT_GE(raw[j + 1].progress, raw[j].progress) << raw[i].step;
                ++j;
            }
        }
        out.push_back(raw[i]);
        if (j > i) out.push_back(raw[j]);
        i = j + 1;
    }
    return out;
}

// The full expected first run. Downloads and installs report 0.0 and 1.0, while each extraction
// reports only 1.0 under the same step number as its download.
const std::vector<Ev> kFirstRun = {
    {"Creating directories", 1, 0.0},   {"Creating directories", 1, 1.0},
    {"Downloading Go", 2, 0.0},         {"Downloading Go", 2, 1.0},
    {"Extracting Go", 2, 1.0},          {"Downloading Node.js", 3, 0.0},
    {"Downloading Node.js", 3, 1.0},    {"Extracting Node.js", 3, 1.0},
    {"Installing Codex CLI", 4, 0.0},   {"Installing Codex CLI", 4, 1.0},
    {"Installing Gemini CLI", 5, 0.0},  {"Installing Gemini CLI", 5, 1.0},
    {"Installing flyctl", 6, 0.0},      {"Installing flyctl", 6, 1.0},
    {"Downloading ko", 7, 0.0},         {"Downloading ko", 7, 1.0},
    {"Extracting ko", 7, 1.0},          {"Installing Claude Code", 8, 0.0},
    {"Installing Claude Code", 8, 1.0},
};

// The keys are in alphabetical order, which is the order recorded() reads them back from the
// parsed JSON object.
const std::vector<std::string> kAllKeys = {"claude", "codex", "flyctl", "gemini",
                                           "go",     "ko",    "node"};

// Members are initialised in declaration order. The paths come from h, pub needs h and ctrl, and d
// needs pool, so reordering them would use objects that are not yet built.
struct SetupFixture : ::testing::Test {
    Harness h;
    fs::path ctrl = h.paths.root() / "ctrl";
    fs::path home = h.paths.root() / "home";
    fs::path tools = h.paths.data_dir() / "tools";
    FakePublishers pub{h, ctrl};
    TaskPool pool;
    Dispatcher d{h.ctx, pool};
    LogCapture logs;

    void SetUp() override { register_setup_commands(d); }

    std::vector<std::string> recorded() const {
        // A missing status file reads as no keys. Every recorded value is expected to be true, so
        // a false flag fails here.
        auto text = read_file(setup_status_path(tools));
        if (!text) return {};
        std::vector<std::string> keys;
        json doc = json::parse(*text);
        for (const auto& [k, v] : doc.items()) {
            EXPECT_TRUE(v.template get<bool>());
            keys.push_back(k);
        }
        return keys;
    }
    // Back to a machine with nothing installed and every publisher answering.
    void reset() {
        // Removing data_dir also removes tools, which lies inside it. Hits are reset after
        // serve_all so that only the next run's requests count.
        fs::remove_all(h.paths.data_dir());
        fs::create_directories(h.paths.data_dir());
        fs::remove_all(home);
        fs::create_directories(home);
        fs::remove_all(ctrl);
        fs::create_directories(ctrl);
        pub.serve_all();
        pub.server.reset_hits();
        h.sink.clear();
    }
};

TEST_F(SetupFixture, FirstRunInstallsAndRecordsEveryToolThenSkipsThem) {
    auto reply = call(d, "run_setup");
    ASSERT_TRUE(reply) << reply.error().dump();
    // A successful run_setup replies with JSON null.
    EXPECT_EQ(*reply, json(nullptr));
    EXPECT_EQ(progress_events(h.sink), kFirstRun);

    for (const auto& p :
         {go_binary_path(tools), node_binary_path(tools), npm_cli_path(tools),
          npm_global_bin_dir(tools) / "codex", npm_global_bin_dir(tools) / "gemini",
          ko_binary_path(tools), home / ".fly/bin/flyctl", home / ".local/bin/claude"}) {
        EXPECT_TRUE(fs::exists(p)) << p;
    }
    const std::string node_top = pub.spec(ArchiveTool::Node).top_dir;
    // Archives, staging directories and Node's unpacked top-level directory must all be gone after
    // a successful install.
    for (const std::string gone : {"go.tar.gz", "node.tar.gz", "ko.tar.gz", ".staging-go",
                                   ".staging-node", ".staging-ko", node_top.c_str()}) {
        EXPECT_FALSE(fs::exists(tools / gone)) << gone;
    }
    EXPECT_TRUE(fs::is_directory(tools / "gopath"));
    EXPECT_EQ(recorded(), kAllKeys);
    // The exact text: two-space indentation, sorted keys and no trailing newline.
    EXPECT_EQ(*read_file(setup_status_path(tools)),
              "{\n  \"claude\": true,\n  \"codex\": true,\n  \"flyctl\": true,\n  \"gemini\": "
              "true,\n  \"go\": true,\n"
              "  \"ko\": true,\n  \"node\": true\n}");
    EXPECT_TRUE(logs.has(log::Level::Info, "Toolchain setup complete \u2014 all tools verified"));
    EXPECT_TRUE(logs.has(log::Level::Info, "[SETUP OK] Go: go version go1.26.0 linux/amd64"));
    EXPECT_TRUE(logs.has(log::Level::Info, "[SETUP OK] Codex: codex 1.0.0"));

    // npm ran with the bundled node on PATH and the private prefix; the scripts with our HOME.
    auto npm = pub.calls("npm ");
    ASSERT_EQ(npm.size(), 2u);
    // Only a prefix is compared, because PATH continues after the bundled node directory.
    EXPECT_TRUE(npm[0].starts_with(fmt::format(
        "npm install -g @openai/codex --prefix {} HOME={} PATH={}:", npm_global_dir(tools).string(),
        home.string(), node_bin_dir(tools).string())))
        << npm[0];
    EXPECT_EQ(pub.calls("flyctl-script"),
              std::vector<std::string>{"flyctl-script HOME=" + home.string()});
    EXPECT_EQ(pub.calls("claude-script"),
              std::vector<std::string>{"claude-script HOME=" + home.string()});

    EXPECT_EQ(*call(d, "check_setup"), json(true));
    EXPECT_EQ(*call(d, "get_tools_dir"), json(tools.string()));

    // Everything recorded: only skip events, no installs.
    h.sink.clear();
    ASSERT_TRUE(call(d, "run_setup"));
    // A tool that is already recorded reports a single 1.0 event at its step number, with no 0.0
    // event.
    EXPECT_EQ(progress_events(h.sink),
              (std::vector<Ev>{{"Creating directories", 1, 0.0},
                               {"Creating directories", 1, 1.0},
                               {"Go already installed", 2, 1.0},
                               {"Node.js already installed", 3, 1.0},
                               {"Codex already installed", 4, 1.0},
                               {"Gemini already installed", 5, 1.0},
                               {"flyctl already installed", 6, 1.0},
                               {"ko already installed", 7, 1.0},
                               {"Claude Code already installed", 8, 1.0}}));
    // The count is still 2 from the first run, so the skip started no new npm run.
    EXPECT_EQ(pub.calls("npm ").size(), 2u);
    EXPECT_TRUE(logs.has(log::Level::Info, "ko already verified, skipping"));

    // With every tool still in place there is nothing to forget.
    ASSERT_TRUE(call(d, "clear_setup"));
    EXPECT_EQ(recorded(), kAllKeys);
    EXPECT_EQ(*call(d, "check_setup"), json(true));
    // The running flag must be cleared once a run returns.
    EXPECT_FALSE(setup::SETUP_RUNNING.load());
}

TEST_F(SetupFixture, ClearSetupForgetsOnlyToolsWhoseExecutableIsGone) {
    struct Case {
        const char* what;
        std::function<void(SetupFixture&)> arrange;
        std::vector<std::string> forgotten;
    };
    const std::vector<Case> cases = {
        {"the Claude Code agent deleted",
         [](SetupFixture& f) { fs::remove(f.home / ".local/bin/claude"); },
         {"claude"}},
        {"an npm agent's command left dangling",
         [](SetupFixture& f) {
             fs::path bin = npm_global_bin_dir(f.tools) / "codex";
             fs::remove(bin);
             // The command is replaced by a symlink to a relative target, which the case treats as
             // dangling; clear_setup is expected to forget codex for it.
             fs::create_symlink("../lib/node_modules/@openai/codex/bin/codex.js", bin);
         },
         {"codex"}},
        {"Node.js removed, the agents' commands still there",
         [](SetupFixture& f) { fs::remove_all(f.tools / "node"); },
         {"node"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        ASSERT_TRUE(call(d, "run_setup"));
        // Keys this build does not know, and false flags, are kept as read.
        auto status = setup::read_setup_status(tools);
        status["extra"] = true;
        // ko is set to false while its binary is still present; the final comparison expects that
        // false flag, and the "extra" key, to survive clear_setup.
        status["ko"] = false;
        ASSERT_TRUE(write_file_atomic(setup_status_path(tools),
                                      temp_sibling(setup_status_path(tools)),
                                      setup::serialize_setup_status(status)));
        c.arrange(*this);
        ASSERT_TRUE(call(d, "clear_setup"));
        // The expected status is what was written, minus the forgotten keys, and each forgotten
        // key must also be logged.
        for (const auto& key : c.forgotten) {
            status.erase(key);
            EXPECT_TRUE(
                logs.has(log::Level::Info,
                         fmt::format("Setup status: forgot '{}', its executable is gone", key)));
        }
        EXPECT_EQ(setup::read_setup_status(tools), status);
    }
}

TEST_F(SetupFixture, OfflineRerunAfterAnAgentWentMissingKeepsEveryOtherTool) {
    ASSERT_TRUE(call(d, "run_setup"));
    fs::remove(home / ".local/bin/claude");
    // Every download origin is pointed at a loopback port from free_port. The run is then expected
    // to fail with a NetworkError once it reaches a tool that must be fetched.
    const std::string offline = fmt::format("http://127.0.0.1:{}", free_port());
    for (const char* setting : {"GO_DOWNLOAD_ORIGIN", "NODE_DOWNLOAD_ORIGIN", "KO_DOWNLOAD_ORIGIN",
                                "FLYCTL_INSTALL_ORIGIN", "CLAUDE_INSTALL_ORIGIN"}) {
        h.settings.set(setting, offline);
    }
    const std::vector<std::string> all_but_claude = {"codex", "flyctl", "gemini",
                                                     "go",    "ko",     "node"};

    // The re-run of the missing agent's notice, and the same again at the next launch.
    for (int launch = 0; launch < 2; ++launch) {
        SCOPED_TRACE(launch);
        // clear_setup drops claude because its executable was removed, and leaves the other six
        // keys.
        ASSERT_TRUE(call(d, "clear_setup"));
        EXPECT_EQ(recorded(), all_but_claude);
        h.sink.clear();
        auto reply = call(d, "run_setup");
        ASSERT_FALSE(reply);
        EXPECT_EQ(reply.error().at("type"), "NetworkError");
        EXPECT_TRUE(reply.error().at("message").get<std::string>().starts_with(
            "Failed to download " + offline + "/install.sh"))
            << reply.error().dump();
        EXPECT_EQ(recorded(), all_but_claude);
        EXPECT_EQ(*call(d, "check_setup"), json(false));
        auto events = progress_events(h.sink);
        // Nine events: two for creating directories, six skips for steps 2–7 (indices 2–7, so
        // index 7 is ko) and the 0.0 event for Installing Claude Code, after which the download
        // fails.
        ASSERT_EQ(events.size(), 9u);
        EXPECT_EQ(events[7], (Ev{"ko already installed", 7, 1.0}));
        EXPECT_EQ(events.back(), (Ev{"Installing Claude Code", 8, 0.0}));
    }
    EXPECT_EQ(pub.calls("npm ").size(), 2u) << "the agents that are there are not installed again";

    // Back online, only the missing agent is installed.
    h.settings.set("CLAUDE_INSTALL_ORIGIN", pub.server.origin() + "/claude");
    ASSERT_TRUE(call(d, "run_setup"));
    EXPECT_EQ(recorded(), kAllKeys);
    EXPECT_EQ(pub.calls("npm ").size(), 2u);
    // Two script runs in total: the first run and this one. The offline runs never got far enough
    // to run it.
    EXPECT_EQ(pub.calls("claude-script").size(), 2u);
}

// One failure case. kind is compared through its variant name, recorded lists the keys expected in
// the status file afterwards, last_event must be the final progress event, and
// nothing_half_installed checks what is left on disk.
struct Failure {
    const char* what;
    std::function<void(SetupFixture&)> arrange;
    int kind;
    std::function<std::string(SetupFixture&)>
        message;  // the error's message, or its start when it ends in "..."
    std::vector<std::string> recorded;
    Ev last_event;
    std::function<void(SetupFixture&)> nothing_half_installed;
};

TEST_F(SetupFixture, EachFailureEndsTheRunWithItsErrorAndNothingHalfInstalled) {
    // Builds the absolute URL of a tool's archive, or of its checksum list, on the fake server.
    auto url = [](SetupFixture& f, ArchiveTool t, bool checksum) {
        auto s = f.pub.spec(t);
        return f.pub.server.origin() + (checksum ? s.checksum_path : s.path);
    };
    const std::vector<Failure> cases = {
        {"tools directory blocked by a file",
         [](SetupFixture& f) { std::ofstream(f.tools) << "in the way"; },
         ProjectError::IoError,
         [](SetupFixture&) {
             return std::string("Failed to create go directory: Not a directory (os error 20)");
         },
         {},
         {"Creating directories", 1, 0.0},
         [](SetupFixture& f) { EXPECT_TRUE(fs::is_regular_file(f.tools)); }},
        {"Go archive missing",
         [](SetupFixture& f) { f.pub.server.remove(f.pub.spec(ArchiveTool::Go).path); },
         ProjectError::NetworkError,
         [&](SetupFixture& f) {
             return "Failed to download " + url(f, ArchiveTool::Go, false) + ": HTTP status 404";
         },
         {},
         {"Downloading Go", 2, 0.0},
         [](SetupFixture& f) {
             EXPECT_FALSE(fs::exists(f.tools / "go.tar.gz"));
             // The go directory was created in step 1 and must be left empty.
             EXPECT_TRUE(fs::is_empty(f.tools / "go"));
         }},
        {"Go checksum list missing",
         [](SetupFixture& f) { f.pub.server.remove(f.pub.spec(ArchiveTool::Go).checksum_path); },
         ProjectError::NetworkError,
         [&](SetupFixture& f) {
             return "Failed to download " + url(f, ArchiveTool::Go, true) + ": HTTP status 404";
         },
         {},
         {"Creating directories", 1, 1.0},
         [](SetupFixture& f) {
             EXPECT_EQ(f.pub.server.hits(f.pub.spec(ArchiveTool::Go).path), 0);
         }},
        {"Go archive cut short after its executable",
         [](SetupFixture& f) {
             // Incompressible, so the cut falls inside it, well after go/bin/go.
             std::mt19937 rng(7);
             std::string noise(400000, '\0');
             for (auto& ch : noise) ch = static_cast<char>(rng());
             std::string bytes =
                 tar_gz_bytes(f.ctrl, {tar_dir("go/"), tar_file("go/bin/go", fake_go(f.ctrl), 0755),
                                       tar_file("go/pkg/big.a", noise)});
             // Only the first half of the archive is served, so the gzip stream ends partway
             // through the large entry.
             f.pub.serve_archive(ArchiveTool::Go, bytes.substr(0, bytes.size() / 2));
         },
         ProjectError::IoError,
         [](SetupFixture&) { return std::string("Failed to extract archive: ..."); },
         {},
         {"Extracting Go", 2, 1.0},
         [](SetupFixture& f) {
             EXPECT_FALSE(fs::exists(go_binary_path(f.tools)))
                 << "a half-unpacked Go would be verified and recorded by the next run";
             EXPECT_FALSE(fs::exists(f.tools / ".staging-go"));
             EXPECT_TRUE(fs::exists(f.tools / "go.tar.gz"));
         }},
        {"Node.js archive does not match its checksum",
         [](SetupFixture& f) {
             // The served checksum is 64 'e' characters, which the real archive bytes do not
             // match.
             f.pub.serve_archive(ArchiveTool::Node, f.pub.archive_bytes(ArchiveTool::Node),
                                 std::string(64, 'e'));
         },
         ProjectError::SetupError,
         [](SetupFixture& f) {
             return "Checksum mismatch for " + f.pub.spec(ArchiveTool::Node).file_name +
                    ": expected " + std::string(64, 'e') + ", got ...";
         },
         {"go"},
         {"Downloading Node.js", 3, 1.0},
         [](SetupFixture& f) {
             EXPECT_FALSE(fs::exists(f.tools / "node.tar.gz"));
             EXPECT_TRUE(fs::is_empty(f.tools / "node"));
         }},
        {"ko archive corrupt",
         [](SetupFixture& f) {
             f.pub.serve_archive(ArchiveTool::Ko, "<html>this is not an archive</html>");
         },
         ProjectError::IoError,
         [](SetupFixture&) { return std::string("Failed to extract archive: ..."); },
         {"codex", "flyctl", "gemini", "go", "node"},
         {"Extracting ko", 7, 1.0},
         [](SetupFixture& f) {
             EXPECT_FALSE(fs::exists(ko_binary_path(f.tools)));
             EXPECT_FALSE(fs::exists(f.tools / ".staging-ko"));
             EXPECT_TRUE(fs::exists(f.tools / "ko.tar.gz"))
                 << "a failed unpacking keeps its archive";
         }},
        {"ko archive reaching outside",
         [](SetupFixture& f) {
             // The second entry climbs out of the destination. The first, harmless entry must not
             // be left installed either.
             f.pub.serve_archive(ArchiveTool::Ko,
                                 tar_gz_bytes(f.ctrl, {tar_file("ko", "#!/bin/sh\n", 0755),
                                                       tar_file("../../escaped", "x")}));
         },
         ProjectError::IoError,
         [](SetupFixture&) {
             return std::string(
                 "Failed to extract archive: entry ../../escaped lies outside the destination");
         },
         {"codex", "flyctl", "gemini", "go", "node"},
         {"Extracting ko", 7, 1.0},
         [](SetupFixture& f) {
             EXPECT_FALSE(fs::exists(ko_binary_path(f.tools)));
             EXPECT_FALSE(fs::exists(f.tools / "escaped"));
             EXPECT_FALSE(fs::exists(f.h.paths.data_dir() / "escaped"));
         }},
        {"npm install fails",
         [](SetupFixture& f) { f.pub.flag("npm-fail-codex"); },
         ProjectError::ProcessError,
         [](SetupFixture&) {
             return std::string(
                 "npm install @openai/codex failed: npm ERR! code E404 for @openai/codex\n");
         },
         {"go", "node"},
         {"Installing Codex CLI", 4, 0.0},
         [](SetupFixture& f) { EXPECT_FALSE(fs::exists(npm_global_bin_dir(f.tools) / "codex")); }},
        {"flyctl script fails",
         [](SetupFixture& f) { f.pub.flag("fly-fail"); },
         ProjectError::SetupError,
         [](SetupFixture&) {
             return std::string("flyctl install script failed: fly: unsupported platform\n");
         },
         {"codex", "gemini", "go", "node"},
         {"Installing flyctl", 6, 0.0},
         [](SetupFixture& f) { EXPECT_FALSE(fs::exists(f.home / ".fly/bin/flyctl")); }},
        {"Claude Code script missing",
         [](SetupFixture& f) { f.pub.server.remove("/claude/install.sh"); },
         ProjectError::NetworkError,
         [](SetupFixture& f) {
             return "Failed to download " + f.pub.server.origin() +
                    "/claude/install.sh: HTTP status 404";
         },
         {"codex", "flyctl", "gemini", "go", "ko", "node"},
         {"Installing Claude Code", 8, 0.0},
         [](SetupFixture& f) {
             EXPECT_TRUE(f.pub.calls("claude-script").empty())
                 << "nothing may run without a script";
         }},
        {"Claude Code script empty",
         [](SetupFixture& f) { f.pub.server.set("/claude/install.sh", ok("")); },
         ProjectError::NetworkError,
         [](SetupFixture& f) {
             return "Failed to download " + f.pub.server.origin() +
                    "/claude/install.sh: empty response";
         },
         {"codex", "flyctl", "gemini", "go", "ko", "node"},
         {"Installing Claude Code", 8, 0.0},
         [](SetupFixture& f) { EXPECT_TRUE(f.pub.calls("claude-script").empty()); }},
        {"Claude Code script fails",
         [](SetupFixture& f) { f.pub.flag("claude-fail"); },
         ProjectError::SetupError,
         [](SetupFixture&) {
             return std::string("Claude Code install failed: claude: download failed\n");
         },
         {"codex", "flyctl", "gemini", "go", "ko", "node"},
         {"Installing Claude Code", 8, 0.0},
         [](SetupFixture& f) { EXPECT_FALSE(fs::exists(f.home / ".local/bin/claude")); }},
        {"Go does not verify",
         [](SetupFixture& f) { f.pub.flag("go-broken"); },
         ProjectError::SetupError,
         [](SetupFixture&) {
             return std::string("Go verification failed: go: cannot find GOROOT");
         },
         {},
         {"Extracting Go", 2, 1.0},
         [](SetupFixture& f) {
             EXPECT_TRUE(
                 f.logs.has(log::Level::Error,
                            "[SETUP FAIL] Go exited with exit status: 2: go: cannot find GOROOT"));
         }},
    };

    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from reset(), so cases cannot affect one another.
        reset();
        c.arrange(*this);
        auto reply = call(d, "run_setup");
        ASSERT_FALSE(reply);
        const json& err = reply.error();
        EXPECT_EQ(err.at("type"), ProjectError::variant_name(c.kind));
        std::string want = c.message(*this);
        std::string got = err.at("message").get<std::string>();
        // A wanted message ending in "..." is a prefix: the three dots are stripped, and the
        // actual message only has to start with the rest.
        if (want.ends_with("...")) {
            want.resize(want.size() - 3);
            EXPECT_TRUE(got.starts_with(want)) << got;
        } else {
            EXPECT_EQ(got, want);
        }
        EXPECT_EQ(recorded(), c.recorded);
        auto events = progress_events(h.sink);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back(), c.last_event) << "no event follows the failure";
        EXPECT_FALSE(setup::SETUP_RUNNING.load());
        c.nothing_half_installed(*this);
    }
}

TEST_F(SetupFixture, RunAfterAFailureWorksOnFromTheFirstUnrecordedTool) {
    pub.flag("go-broken");
    ASSERT_FALSE(call(d, "run_setup"));
    // A failed verification leaves the extracted binary in place.
    EXPECT_TRUE(fs::exists(go_binary_path(tools)));
    // Deleting the flag file makes the fake go verify again.
    fs::remove(ctrl / "go-broken");

    h.sink.clear();
    ASSERT_TRUE(call(d, "run_setup"));
    auto events = progress_events(h.sink);
    ASSERT_GE(events.size(), 3u);
    // Index 2 follows the two directory events. Go is neither downloaded nor reported again, and
    // its archive was fetched only once across both runs.
    EXPECT_EQ(events[2], (Ev{"Downloading Node.js", 3, 0.0}))
        << "Go is only verified again, without events";
    EXPECT_EQ(pub.server.hits(pub.spec(ArchiveTool::Go).path), 1);
    EXPECT_EQ(recorded(), kAllKeys);

    // A status file whose text is not JSON counts as nothing verified and is rewritten.
    ASSERT_TRUE(write_file_atomic(setup_status_path(tools), temp_sibling(setup_status_path(tools)),
                                  "not json"));
    h.sink.clear();
    ASSERT_TRUE(call(d, "run_setup"));
    EXPECT_EQ(recorded(), kAllKeys);
    // With the status unreadable, the run still records every tool without fetching the Go archive
    // a second time.
    EXPECT_EQ(pub.server.hits(pub.spec(ArchiveTool::Go).path), 1);
}

TEST_F(SetupFixture, SecondRunWhileOneRunsAnswersAtOnceAndChangesNothing) {
    // fly-block holds the flyctl install script until the fly-release flag is set further down.
    pub.flag("fly-block");
    std::promise<Reply> first;
    auto first_done = first.get_future();
    ASSERT_TRUE(
        d.invoke("run_setup", json::object(), [&](Reply r) { first.set_value(std::move(r)); }));
    // Waits until the first run's latest event is Installing flyctl, so that run is parked inside
    // step 6 while it holds the running flag.
    ASSERT_TRUE(h.sink.wait_for([](const auto& events) {
        return !events.empty() && events.back().payload.at("step") == "Installing flyctl";
    }));
    std::size_t before = h.sink.events().size();

    // The duplicate must reply null within 5 s and emit no events of its own.
    auto second = call(d, "run_setup", json::object(), std::chrono::seconds(5));
    ASSERT_TRUE(second);
    EXPECT_EQ(*second, json(nullptr));
    EXPECT_EQ(h.sink.events().size(), before);
    EXPECT_TRUE(
        logs.has(log::Level::Warn, "run_setup: already running, skipping duplicate invocation"));
    EXPECT_EQ(*call(d, "get_tools_dir"), json(tools.string()))
        << "other setup commands are not held up";

    pub.flag("fly-release");
    ASSERT_EQ(first_done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_TRUE(first_done.get());
    EXPECT_EQ(recorded(), kAllKeys);
    // The flyctl script ran only once, so the duplicate invocation installed nothing.
    EXPECT_EQ(pub.calls("flyctl-script").size(), 1u);
}

// ---- npm, updates and verification on their own -----------------------------------------

struct ToolsFixture : SetupFixture {
    // Puts a fake node at the bundled path and creates the npm prefix without running setup, so
    // the npm and verification functions can be called directly.
    void SetUp() override {
        SetupFixture::SetUp();
        write_script(node_binary_path(tools), fake_node(ctrl));
        fs::create_directories(npm_global_dir(tools));
    }
};

TEST_F(ToolsFixture, EnotemptyCleansStaleNpmDirectoriesAndRetriesOnce) {
    struct Case {
        const char* what;
        std::string enotempty;  // how many runs fail with ENOTEMPTY
        bool plain_failure;
        bool ok;
        std::size_t runs;
        bool cleaned;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"succeeds on retry", "1", false, true, 2, true, ""},
        {"fails again", "2", false, false, 2, true,
         "npm install @openai/codex failed after retry: npm ERR! code ENOTEMPTY rename\n"},
        {"other failure is not retried", "", true, false, 1, false,
         "npm install @openai/codex failed: npm ERR! code E404 for @openai/codex\n"},
    };
    fs::path modules = npm_global_modules_dir(tools);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(ctrl);
        fs::create_directories(ctrl);
        fs::remove_all(modules);
        // Dot-prefixed directories at the top level or inside a scope must be removed. Package
        // directories, and dot-prefixed files such as .package-lock.json and .keep, must stay.
        for (const char* dir : {".codex-AbC1", "codex", "@google/.gemini-cli-x9",
                                "@google/gemini-cli", "@scope/.tmp/inner"}) {
            fs::create_directories(modules / dir);
        }
        std::ofstream(modules / ".package-lock.json") << "{}";
        std::ofstream(modules / "@google" / ".keep") << "";
        if (!c.enotempty.empty()) pub.flag("npm-enotempty", c.enotempty);
        if (c.plain_failure) pub.flag("npm-fail-codex");

        auto r = setup::install_npm_global(h.ctx, tools, "@openai/codex");
        EXPECT_EQ(r.has_value(), c.ok);
        if (!c.ok) {
            EXPECT_EQ(r.error().kind, ProjectError::ProcessError);
            EXPECT_EQ(r.error().message, c.message);
        }
        // Two runs means exactly one retry; a failure other than ENOTEMPTY is not retried.
        EXPECT_EQ(pub.calls("npm ").size(), c.runs);
        EXPECT_EQ(!fs::exists(modules / ".codex-AbC1"), c.cleaned);
        EXPECT_EQ(!fs::exists(modules / "@google/.gemini-cli-x9"), c.cleaned);
        EXPECT_EQ(!fs::exists(modules / "@scope/.tmp"), c.cleaned);
        for (const char* kept :
             {"codex", "@google/gemini-cli", ".package-lock.json", "@google/.keep"}) {
            EXPECT_TRUE(fs::exists(modules / kept)) << kept;
        }
    }
    // Captured logs build up across the cases, so the lines from every case are checked once,
    // after the loop.
    EXPECT_TRUE(
        logs.has(log::Level::Warn,
                 "npm ENOTEMPTY detected for @openai/codex, cleaning stale dirs and retrying"));
    EXPECT_TRUE(logs.has(log::Level::Info, "npm install @openai/codex succeeded on retry"));
    EXPECT_TRUE(logs.has(log::Level::Info, "npm-global bin contents: [\"codex\"]"));
}

TEST_F(ToolsFixture, UpdateFailuresAreLoggedAndTheOtherAgentsStillUpdate) {
    pub.flag("npm-fail-codex");
    auto reply = call(d, "update_tools");
    ASSERT_TRUE(reply) << reply.error().dump();
    // update_tools succeeds even though the Codex update failed.
    EXPECT_EQ(*reply, json(nullptr));

    EXPECT_TRUE(logs.has(log::Level::Warn,
                         "Codex update failed (non-fatal): Process error: npm install "
                         "@openai/codex failed: npm ERR! "
                         "code E404 for @openai/codex\n"));
    EXPECT_TRUE(fs::exists(npm_global_bin_dir(tools) / "gemini")) << "a missing agent is installed";
    EXPECT_EQ(pub.calls("claude-script").size(), 1u);
    auto records = logs.records();
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.back().message, "Tool update check complete");
    // Every record from the update, not only the warnings, uses the setup log target.
    for (const auto& r : records) EXPECT_EQ(r.target, setup::kLogTarget);
    // An update emits no progress events and writes no status file.
    EXPECT_TRUE(h.sink.named("setup-progress").empty());
    EXPECT_FALSE(fs::exists(setup_status_path(tools)));

    // The Claude Code script failing is just as non-fatal.
    pub.flag("claude-fail");
    ASSERT_TRUE(call(d, "update_tools"));
    EXPECT_TRUE(logs.has(
        log::Level::Warn,
        "Claude Code update failed (non-fatal): Setup error: Claude Code install failed: claude: "
        "download failed\n"));
}

TEST_F(ToolsFixture, ConcurrentUpdatesNeverRunNpmInTheSamePrefixAtOnce) {
    // npm-slow makes each npm run last long enough that two runs would overlap unless they are
    // serialized. The fake writes a start line and an end line for each run to npm-intervals.
    pub.flag("npm-slow");
    std::promise<Reply> a, b;
    auto fa = a.get_future();
    auto fb = b.get_future();
    ASSERT_TRUE(
        d.invoke("update_tools", json::object(), [&](Reply r) { a.set_value(std::move(r)); }));
    ASSERT_TRUE(
        d.invoke("update_tools", json::object(), [&](Reply r) { b.set_value(std::move(r)); }));
    ASSERT_EQ(fa.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(fb.wait_for(std::chrono::seconds(30)), std::future_status::ready);

    std::ifstream in(ctrl / "npm-intervals");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // Eight lines: two updates, each installing codex and gemini, and a start and an end line for
    // each install.
    ASSERT_EQ(lines.size(), 8u);
    for (std::size_t i = 0; i < lines.size(); i += 2) {
        EXPECT_TRUE(lines[i].starts_with("start ")) << i;
        // Every start must be followed at once by its own end; substr(6) drops the "start " prefix
        // to get the package.
        EXPECT_EQ(lines[i + 1], "end " + lines[i].substr(6))
            << "an install began while another ran";
    }
}

TEST_F(ToolsFixture, VerificationReportsHowAToolFailed) {
    fs::path bin = npm_global_bin_dir(tools);
    // The fake codex echoes its argument, so the log shows the flag it was given. gemini.cmd
    // prints PATH to show that the node bin directory comes first.
    write_script(bin / "codex", "#!/bin/sh\necho \"codex $1\"\n");
    write_script(bin / "gemini.cmd", "#!/bin/sh\necho \"PATH=$PATH\"\n");
    // "exits" writes a padded message to stderr and exits with 2; the error expects it trimmed to
    // "bad flag". "killed" ends itself with SIGTERM and prints nothing.
    write_script(ctrl / "exits", "#!/bin/sh\necho '  bad flag  ' >&2\nexit 2\n");
    write_script(ctrl / "killed", "#!/bin/sh\nkill -TERM $$\n");

    struct Case {
        const char* what;
        std::function<std::expected<void, ProjectError>()> run;
        std::optional<std::string> error;
        std::string log;
    };
    const std::vector<Case> cases = {
        {"npm tool run by node", [&] { return setup::verify_npm_tool(tools, "codex", "Codex"); },
         std::nullopt, "[SETUP OK] Codex: codex --version"},
        {"npm tool through its .cmd with node on PATH",
         [&] { return setup::verify_npm_tool(tools, "gemini", "Gemini CLI"); }, std::nullopt,
         "[SETUP OK] Gemini CLI: PATH=" + node_bin_dir(tools).string() + ":..."},
        {"npm tool missing", [&] { return setup::verify_npm_tool(tools, "nothing", "Gemini CLI"); },
         "Gemini CLI was not installed. Binary not found.",
         "Gemini CLI not found at " + (bin / "nothing").string() + " or " +
             (bin / "nothing.cmd").string()},
        {"non-zero exit", [&] { return setup::verify_binary(ctrl / "exits", {"version"}, "ko"); },
         "ko verification failed: bad flag",
         "[SETUP FAIL] ko exited with exit status: 2: bad flag"},
        {"ended by a signal", [&] { return setup::verify_binary(ctrl / "killed", {}, "ko"); },
         "ko verification failed: ", "[SETUP FAIL] ko exited with signal: 15 (SIGTERM): "},
        {"cannot start", [&] { return setup::verify_binary(ctrl / "absent", {}, "flyctl"); },
         "flyctl could not be executed: No such file or directory (os error 2)",
         "[SETUP FAIL] flyctl could not be executed: No such file or directory (os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto r = c.run();
        ASSERT_EQ(r.has_value(), !c.error.has_value());
        if (c.error) {
            EXPECT_EQ(r.error().kind, ProjectError::SetupError);
            EXPECT_EQ(r.error().message, *c.error);
        }
        // Failures are expected at Error level and successes at Info. A trailing "..." makes the
        // log check a prefix match.
        auto level = c.error ? log::Level::Error : log::Level::Info;
        if (c.log.ends_with("...")) {
            EXPECT_TRUE(logs.has_prefix(level, c.log.substr(0, c.log.size() - 3)));
        } else {
            EXPECT_TRUE(logs.has(level, c.log));
        }
    }
}

// ---- The status file and the archive names ------------------------------------------------

TEST_F(SetupFixture, StatusFileIsReadStrictlyAndWrittenBackWhole) {
    // Each case overwrites the status file in place before it is read back.
    fs::create_directories(tools);
    struct Case {
        const char* text;
        setup::SetupStatus expect;
    };
    // Only a JSON object whose values are all booleans is accepted; false values and unknown keys
    // are kept. A non-boolean value, trailing text, a duplicate key, an array or empty text each
    // read as an empty status.
    const std::vector<Case> cases = {
        {R"({"go": true, "node": false, "extra": true})",
         {{"go", true}, {"node", false}, {"extra", true}}},
        {R"({"go": true, "node": 1})", {}},
        {R"({"go": true} trailing)", {}},
        {R"({"go": true, "go": true})", {}},
        {R"(["go"])", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_TRUE(write_file_atomic(setup_status_path(tools),
                                      temp_sibling(setup_status_path(tools)), c.text));
        EXPECT_EQ(setup::read_setup_status(tools), c.expect);
    }
    fs::remove(setup_status_path(tools));
    EXPECT_TRUE(setup::read_setup_status(tools).empty());

    // Marking go writes the whole status back: the existing keys, including the false ones, stay,
    // and the keys come out sorted.
    setup::SetupStatus status{{"node", false}, {"custom", false}};
    EXPECT_FALSE(setup::is_tool_verified(status, "node"));
    setup::mark_tool_installed(tools, "go", status);
    EXPECT_EQ(setup::read_setup_status(tools),
              (setup::SetupStatus{{"custom", false}, {"go", true}, {"node", false}}));
    EXPECT_TRUE(logs.has(log::Level::Info, "Setup status: marked 'go' as installed"));

    // Every key is present, but ko is false, so check_setup reports false.
    ASSERT_TRUE(write_file_atomic(
        setup_status_path(tools), temp_sibling(setup_status_path(tools)),
        R"({"go": true, "node": true, "codex": true, "gemini": true, "flyctl": true, "ko": false, "claude": true})"));
    EXPECT_EQ(*call(d, "check_setup"), json(false)) << "a false flag is not verified";
}

TEST(ArchiveNames, LinuxBuildsForTheHostArchitecture) {
    struct Case {
        const char* machine;
        std::string go, node, ko;
    };
    const std::vector<Case> cases = {
        {"x86_64", "/dl/go1.26.0.linux-amd64.tar.gz",
         "/dist/v20.19.2/node-v20.19.2-linux-x64.tar.gz",
         "/ko-build/ko/releases/download/v0.18.1/ko_0.18.1_Linux_x86_64.tar.gz"},
        {"aarch64", "/dl/go1.26.0.linux-arm64.tar.gz",
         "/dist/v20.19.2/node-v20.19.2-linux-arm64.tar.gz",
         "/ko-build/ko/releases/download/v0.18.1/ko_0.18.1_Linux_arm64.tar.gz"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.machine);
        // host_arch maps a machine name such as x86_64 or aarch64 to an architecture and returns
        // nothing for riscv64.
        auto arch = setup::host_arch(c.machine);
        ASSERT_TRUE(arch);
        EXPECT_EQ(setup::archive_spec(ArchiveTool::Go, *arch).path, c.go);
        EXPECT_EQ(setup::archive_spec(ArchiveTool::Node, *arch).path, c.node);
        EXPECT_EQ(setup::archive_spec(ArchiveTool::Ko, *arch).path, c.ko);
    }
    // Node's checksum list sits in the same version directory as its archive.
    EXPECT_EQ(setup::archive_spec(ArchiveTool::Node, *setup::host_arch("x86_64")).checksum_path,
              "/dist/v20.19.2/SHASUMS256.txt");
    EXPECT_FALSE(setup::host_arch("riscv64"));
}

}  // namespace
}  // namespace zorvik::test
