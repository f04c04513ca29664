// Dev-server restart: start_go_server on a running project until the new server's first 200,
// against a bare `go run .` start of the same template until its first 200, alternating in
// the same run (warm build cache for both).
#include <fmt/format.h>
#include <signal.h>

#include "bindings/dispatcher.hpp"
#include "commands/cleanup.hpp"
#include "commands/projects.hpp"
#include "commands/registry.hpp"
#include "project_bench.hpp"
#include "service/tool_paths.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

using namespace zorvik;
using namespace zorvik::bench;

int main(int argc, char** argv) {
    // Defaults to 10 rounds; an argument below 5, or one atoi cannot parse, is raised to 5.
    int rounds = argc > 1 ? std::max(5, std::atoi(argv[1])) : 10;
    test::Harness h;
    private_environment(h.paths.root());
    link_debian_go(h.paths.data_dir());
    log::init({.file = {}, .to_stdout = false});
    TaskPool pool;
    Dispatcher d(h.ctx, pool);
    register_projects_commands(d);

    // Sets next_port to a port that is free now, before the project is created.
    auto port_update =
        ProjectStore::update(h.ctx, [](ProjectsFile& f) -> std::expected<bool, ProjectError> {
            f.next_port = test::free_port();
            return true;
        });
    auto created =
        test::call(d, "create_project", {{"name", "Restart Bench"}, {"template", "claude"}},
                   std::chrono::seconds(120));
    if (!port_update || !created) {
        fmt::print(stderr, "set-up failed\n");
        return 1;
    }
    std::string id = (*created)["id"];
    auto port = (*created)["port"].get<std::uint16_t>();
    fs::path project = (*created)["path"].get<std::string>();

    auto tools = tools_dir(h.paths);
    fs::path go = go_binary_path(*tools);
    fs::path bare_dir = h.paths.root() / "bare";
    // The bare copy starts from the project's own files and runs on its own free port, so it never
    // collides with our server.
    fs::copy(project, bare_dir, fs::copy_options::recursive);
    std::uint16_t bare_port = test::free_port();

    // Measures from the command call until the project port answers 200; returns -1 if the command
    // fails.
    auto start_ours = [&]() -> double {
        auto t0 = Steady::now();
        auto r = test::call(d, "start_go_server", {{"id", id}}, std::chrono::seconds(60));
        if (!r) return -1;
        return until_200(port, t0);
    };
    auto start_bare = [&]() -> double {
        SpawnOptions o;
        o.argv = {go.string(), "run", "."};
        o.cwd = bare_dir;
        o.env = go_env(*tools).set("PORT", std::to_string(bare_port));
        // Putting go run in its own process group lets kill(-pid) reach the server binary it
        // builds and runs, not just the go process.
        o.new_process_group = true;
        o.out = Stdio::Null;
        o.err = Stdio::Null;
        auto t0 = Steady::now();
        auto child = spawn(o);
        if (!child) return -1;
        double t = until_200(bare_port, t0);
        ::kill(-child->pid(), SIGKILL);
        child->wait();
        while (answers_200(bare_port)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return t;
    };

    // Warm the build cache and leave our server running, so every measured start is a restart.
    if (start_ours() < 0 || start_bare() < 0) {
        fmt::print(stderr, "warm-up start failed\n");
        // Called on every exit path after set-up, so servers the app started are stopped.
        cleanup_children_on_exit(h.ctx);
        return 1;
    }
    std::vector<double> ours, bare;
    // Alternates ours and bare within each round, so both see similar cache and system state.
    for (int i = 0; i < rounds; ++i) {
        double a = start_ours();
        double b = start_bare();
        if (a < 0 || b < 0) {
            fmt::print(stderr, "a start did not answer\n");
            cleanup_children_on_exit(h.ctx);
            return 1;
        }
        ours.push_back(a);
        bare.push_back(b);
    }
    cleanup_children_on_exit(h.ctx);
    return report(fmt::format("dev server restart ({} runs)", rounds).c_str(), median(ours),
                  "bare go run .", median(bare), 1.2);
}
