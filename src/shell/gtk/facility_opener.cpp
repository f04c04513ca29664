#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "shell/facility_table.hpp"
#include "shell/gtk/shell.hpp"
#include "utils/process.hpp"

namespace zorvik::shell::facility {

namespace {

constexpr std::chrono::milliseconds kOpenerGrace(3000);

std::string opener_failure(const ExitStatus& status) {
    // xdg-open's own codes: 3, a tool it needs is missing; 4, the opening failed.
    if (status.exited && (status.code == 3 || status.code == 4))
        return "No web browser is set up to open it";
    return fmt::format("The opener failed ({})", status.exited
                                                     ? fmt::format("exit status {}", status.code)
                                                     : fmt::format("signal {}", status.signal));
}

}  // namespace

void add_opener(Table& t) {
    // opener: web, mail and phone addresses only
    t["plugin:opener|open_url"] = [](const json& args, Respond& r) {
        auto url = text_arg(args, "url", "plugin:opener|open_url");
        if (!url) return r(fail(url.error()));
        if (!may_open_url(*url)) {
            return r(fail(fmt::format(
                "Not allowed to open url {}: only http, https, mailto and tel addresses", *url)));
        }
        SpawnOptions opt;
        opt.argv = {"xdg-open", *url};
        opt.out = Stdio::Null;
        opt.err = Stdio::Null;
        auto started = spawn(opt);
        if (!started) return r(fail(fmt::format("Failed to open url: {}", started.error())));
        // xdg-open ends at once, with a failure, when nothing on the system opens the address;
        // one that hands it on, or runs the browser itself, counts as opened.
        std::thread([child = std::move(*started), respond = std::move(r)]() mutable {
            std::optional<ExitStatus> status = child.wait_for(kOpenerGrace);
            if (!status) reap_in_background(child.detach());
            Reply reply = !status || status->success() ? ok() : fail(opener_failure(*status));
            run_on_main([respond = std::move(respond), reply = std::move(reply)]() mutable {
                respond(std::move(reply));
            });
        }).detach();
    };
}

}  // namespace zorvik::shell::facility
