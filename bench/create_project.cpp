// create_project against a shell doing the same work in the same run (copy the template,
// go mod tidy, git init, git add -A, git commit), each the median of alternating runs.
#include <fmt/format.h>

#include "bindings/dispatcher.hpp"
#include "commands/projects.hpp"
#include "commands/registry.hpp"
#include "project_bench.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"

using namespace zorvik;
using namespace zorvik::bench;

int main(int argc, char** argv) {
    // Defaults to 15 rounds; an argument below 10, or one atoi cannot parse (which gives 0), is
    // raised to 10.
    int rounds = argc > 1 ? std::max(10, std::atoi(argv[1])) : 15;
    test::Harness h;
    private_environment(h.paths.root());
    link_debian_go(h.paths.data_dir());
    log::set_capture(nullptr);
    log::init({.file = {}, .to_stdout = false});
    TaskPool pool;
    Dispatcher d(h.ctx, pool);
    register_projects_commands(d);

    // The shell baseline copies the directory this returns, so both sides start from the same
    // template.
    auto tmpl = locate_go_template(h.ctx);
    if (!tmpl) {
        fmt::print(stderr, "no template: {}\n", tmpl.error().message);
        return 1;
    }
    fs::path go = h.paths.data_dir() / "tools" / "go" / "bin" / "go";
    fs::path shell_root = h.paths.root() / "shell";
    fs::create_directories(shell_root);
    // Positional arguments: $1 is the template, $2 the destination, $3 the go binary, $4 GOROOT
    // and $5 GOPATH; the "sh" argument fills $0.
    const std::string script =
        "set -e\n"
        "cp -r \"$1\" \"$2\"\n"
        "cd \"$2\"\n"
        "GOROOT=\"$4\" GOPATH=\"$5\" \"$3\" mod tidy\n"
        "git init -q\n"
        "git config user.email app@zorvik.dev\n"
        "git config user.name Coder\n"
        "git add -A\n"
        "git -c core.hooksPath=/dev/null -c commit.gpgsign=false commit -q -m 'Initial zorvik "
        "template'\n";

    std::vector<double> ours, shell;
    // Runs rounds + 1 iterations so that, after round 0 is dropped, each median covers exactly
    // `rounds` samples.
    for (int i = 0; i < rounds + 1; ++i) {  // the first round warms caches and is dropped
        auto t0 = Steady::now();
        // Each round uses a new name, "Bench i", and gets up to 120 s.
        auto r = test::call(d, "create_project",
                            {{"name", fmt::format("Bench {}", i)}, {"template", "claude"}},
                            std::chrono::seconds(120));
        // This timing includes the dispatcher round trip as well as the project work.
        double ours_ms = ms(Steady::now() - t0);
        if (!r) {
            fmt::print(stderr, "create_project failed: {}\n", r.error().dump());
            return 1;
        }
        SpawnOptions o;
        o.argv = {"/bin/sh",
                  "-c",
                  script,
                  "sh",
                  tmpl->string(),
                  (shell_root / fmt::format("p{}", i)).string(),
                  go.string(),
                  (h.paths.data_dir() / "tools" / "go").string(),
                  (h.paths.data_dir() / "tools" / "gopath").string()};
        auto t1 = Steady::now();
        auto out = run_capture(o);
        double shell_ms = ms(Steady::now() - t1);
        // A failure on either side ends the whole bench rather than skipping the round.
        if (!out || !out->status.success()) {
            fmt::print(stderr, "shell baseline failed: {}\n", out ? out->err : out.error());
            return 1;
        }
        // Round 0 is dropped only after both sides have run, so it warms caches for both.
        if (i == 0) continue;
        ours.push_back(ours_ms);
        shell.push_back(shell_ms);
    }
    return report(fmt::format("create_project ({} runs)", rounds).c_str(), median(ours),
                  "shell baseline", median(shell), 1.2);
}
