// A deploy test bench: temporary app directories, a project in projects.json, a signed-in
// session against a fake service on 127.0.0.1, and fake ko and flyctl scripts at the tool
// locations that record their argv, cwd and environment and run per-call snippets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../service/fake_service.hpp"
#include "bindings/dispatcher.hpp"
#include "commands/cleanup.hpp"
#include "commands/deploy.hpp"
#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"
#include "utils/task_pool.hpp"
#include "utils/text.hpp"

namespace zorvik::test {

// A file that cannot be opened reads as an empty string, which calls() relies on before any tool
// has run.
inline std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Parent directories are created first and any existing file is truncated, so each call replaces
// the whole content.
inline void spit(const fs::path& p, std::string_view text) {
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

struct LogLine {
    log::Level level;
    std::string message;
};

// One recorded tool run: its key ("ko", "flyctl-deploy", "flyctl-apps-create", ...) and argv.
struct ToolCall {
    std::string key;
    std::vector<std::string> args;
};

// Each test builds a dispatcher with the deploy and deploy-job commands over a fresh Harness, so
// projects, auth, tools and the control directory never carry over between tests.
class DeployTest : public ::testing::Test {
  protected:
    Harness h;
    TaskPool pool;
    Dispatcher d{h.ctx, pool};
    FakeService service;
    // The control directory through which the fake tools record their runs and the test steers
    // them by marker files.
    fs::path ctl = h.paths.root() / "ctl";
    fs::path project_dir = h.paths.data_dir() / "projects" / "demo";
    // Guards logs, because the capture callback can run on job and monitor threads while the test
    // body reads.
    std::mutex log_mu;
    std::vector<LogLine> logs;

    // The service URL must point at the fake before any command runs, and auth.json holds the
    // session token the managed path sends to it.
    void SetUp() override {
        register_deploy_commands(d);
        register_deploy_job_commands(d);
        h.settings.set("SERVICE_BASE_URL", service.base_url());
        fs::create_directories(ctl);
        fs::create_directories(project_dir);
        spit(h.paths.data_dir() / "auth.json", R"({"token":"sess-tok-1"})");
        write_projects({{"p1", project_dir, std::nullopt}});
        install_tools();
        log::set_capture(
            [this](const std::string& target, log::Level level, const std::string& message) {
                // Only lines under the deploy log target are kept, so other subsystems cannot
                // disturb the exact-match assertions.
                if (target != deploy::kLogTarget) return;
                std::lock_guard lock(log_mu);
                logs.push_back({level, message});
            });
    }

    void TearDown() override {
        // Let every monitor finish before the directories it uses go away.
        for (const char* key : {"ko", "flyctl-deploy"}) release(key);
        EXPECT_TRUE(deploy::wait_for_monitors(std::chrono::seconds(20)));
        log::set_capture(nullptr);
    }

    struct ProjectRow {
        std::string id;
        fs::path path;
        std::optional<std::string> deployed_slug;
        // Defaulted so rows can be written with three values when no kind is needed.
        std::optional<std::string> deployed_kind = std::nullopt;
    };

    void write_projects(const std::vector<ProjectRow>& rows) {
        json projects = json::array();
        // Ports are handed out from 3100 in row order and next_port is one past the last; two rows
        // get 3100 and 3101 with next_port 3102.
        int port = 3100;
        for (const auto& r : rows) {
            json p = {{"id", r.id},
                      {"name", r.id},
                      {"slug", r.id},
                      {"path", r.path.string()},
                      {"port", port++},
                      {"template", "claude"},
                      {"go_server_pid", nullptr},
                      {"created_at", "2026-01-01T00:00:00+00:00"}};
            if (r.deployed_slug) p["deployed_slug"] = *r.deployed_slug;
            if (r.deployed_kind) p["deployed_kind"] = *r.deployed_kind;
            projects.push_back(p);
        }
        spit(h.paths.data_dir() / "projects.json",
             json{{"projects", projects}, {"next_port", port}}.dump(2));
    }

    // Rereads projects.json on each call, so it sees what the deploy code last wrote; an unknown
    // id or an absent member both give nullopt.
    std::optional<std::string> project_member(const std::string& id, const char* key) {
        json doc = json::parse(slurp(h.paths.data_dir() / "projects.json"));
        for (const auto& p : doc["projects"]) {
            if (p["id"] == id)
                return p.contains(key) ? std::optional(p[key].get<std::string>()) : std::nullopt;
        }
        return std::nullopt;
    }
    std::optional<std::string> deployed_slug(const std::string& id) {
        return project_member(id, "deployed_slug");
    }
    std::optional<std::string> deployed_kind(const std::string& id) {
        return project_member(id, "deployed_kind");
    }

    fs::path ko_path() const { return h.paths.data_dir() / "tools" / "ko" / "ko"; }
    fs::path flyctl_path() const { return h.paths.root() / "home" / ".fly" / "bin" / "flyctl"; }

    void install_tools() {
        // Both fakes share this body and derive the key from how they are called: basename ko
        // gives "ko", a first argument deploy gives "flyctl-deploy", and otherwise the first two
        // arguments are joined, so "flyctl auth token" gives "flyctl-auth-token". Each run appends
        // one line to calls with arguments separated by byte 0x1f, and overwrites the cwd, env,
        // Docker config copy and mode files of its key. block() marks .started and polls for
        // .release every 0.02 s, exiting 98 after 1500 polls.
        std::string body = "#!/bin/sh\nctl='" + ctl.string() + "'\n" + R"SH(
if [ "$(basename "$0")" = ko ]; then key=ko; elif [ "$1" = deploy ]; then key=flyctl-deploy; else key="flyctl-$1-$2"; fi
{ printf '%s' "$key"; for a in "$@"; do printf '\037%s' "$a"; done; printf '\n'; } >> "$ctl/calls"
pwd > "$ctl/$key.cwd"
env > "$ctl/$key.env"
if [ -n "$DOCKER_CONFIG" ] && [ -f "$DOCKER_CONFIG/config.json" ]; then
  cat "$DOCKER_CONFIG/config.json" > "$ctl/$key.docker"
  stat -c '%a' "$DOCKER_CONFIG" "$DOCKER_CONFIG/config.json" > "$ctl/$key.modes"
fi
block() {
  touch "$ctl/$key.started"; i=0
  while [ ! -f "$ctl/$key.release" ]; do sleep 0.02; i=$((i+1)); [ $i -ge 1500 ] && exit 98; done
}
if [ -f "$ctl/$key.sh" ]; then . "$ctl/$key.sh"; fi
exit 0
)SH";
        write_script(ko_path(), body);
        write_script(flyctl_path(), body);
    }

    // What the fake runs for `key`: a shell snippet that may print, call `block`, and exit.
    void script(const std::string& key, const std::string& snippet) {
        // The snippet is sourced, so it can call block and its exit ends the tool with that code.
        spit(ctl / (key + ".sh"), snippet + "\n");
    }
    // An empty .release file is enough, since block only checks that it exists.
    void release(const std::string& key) { spit(ctl / (key + ".release"), ""); }
    bool wait_started(const std::string& key) {
        // Polls up to 500 times at 20 ms, so about ten seconds before giving up.
        for (int i = 0; i < 500; ++i) {
            if (fs::exists(ctl / (key + ".started"))) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    std::vector<ToolCall> calls() {
        std::vector<ToolCall> out;
        std::istringstream in(slurp(ctl / "calls"));
        for (std::string line; std::getline(in, line);) {
            ToolCall c;
            std::size_t start = 0;
            for (;;) {
                auto pos = line.find('\x1f', start);
                std::string part =
                    line.substr(start, pos == std::string::npos ? std::string::npos : pos - start);
                // The first field of each line is the key and every later field one argument,
                // empty ones included; a run with no arguments yields a key only.
                if (c.key.empty() && start == 0)
                    c.key = part;
                else
                    c.args.push_back(part);
                if (pos == std::string::npos) break;
                start = pos + 1;
            }
            out.push_back(std::move(c));
        }
        return out;
    }

    std::vector<std::string> call_keys() {
        std::vector<std::string> keys;
        for (const auto& c : calls()) keys.push_back(c.key);
        return keys;
    }

    long count_calls(const std::string& key) {
        auto keys = call_keys();
        return std::count(keys.begin(), keys.end(), key);
    }

    // The .env file is rewritten by each run of that key, so only the latest call shows.
    std::map<std::string, std::string> tool_env(const std::string& key) {
        std::map<std::string, std::string> env;
        std::istringstream in(slurp(ctl / (key + ".env")));
        for (std::string line; std::getline(in, line);) {
            auto eq = line.find('=');
            // Splits at the first '=', so values keep any later '='; lines without one, such as
            // continuations of multi-line values, are dropped.
            if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
        }
        return env;
    }

    std::vector<std::string> logged(log::Level level) {
        std::lock_guard lock(log_mu);
        std::vector<std::string> out;
        for (const auto& l : logs)
            if (l.level == level) out.push_back(l.message);
        return out;
    }

    std::string all_logs() {
        std::lock_guard lock(log_mu);
        std::string out;
        for (const auto& l : logs) out += l.message + "\n";
        return out;
    }

    // Waits for the final "deploy-status" of `job_id` from its monitor (the one with a slug,
    // or the second of a cancelled job).
    bool wait_final(const std::string& job_id, std::size_t status_events = 1) {
        bool ok = h.sink.wait_for([&](const std::vector<RecordedEvent>& events) {
            std::size_t n = 0;
            for (const auto& e : events)
                if (e.name == "deploy-status" && e.payload["job_id"] == job_id) ++n;
            return n >= status_events;
        });
        return ok && deploy::wait_for_monitors(std::chrono::seconds(10));
    }

    // The events of one job as compact lines: "log <line>" / "status <payload>".
    std::vector<std::string> job_events(const std::string& job_id) {
        std::vector<std::string> out;
        for (const auto& e : h.sink.events()) {
            // Events with no job_id never match, since the default is the empty string.
            if (e.payload.value("job_id", "") != job_id) continue;
            if (e.name == "deploy-log") {
                out.push_back("log " + e.payload["line"].get<std::string>());
            } else {
                json p = e.payload;
                // Removing job_id leaves the rest of the payload, which is dumped compactly the
                // same way the tests dump their expected status.
                p.erase("job_id");
                out.push_back("status " + p.dump());
            }
        }
        return out;
    }

    // Lists whatever sits directly in the harness temp directory.
    std::vector<fs::path> temp_entries() {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(h.paths.temp_dir())) out.push_back(e.path());
        return out;
    }
};

}  // namespace zorvik::test
