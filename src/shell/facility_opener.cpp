/*
 * Registers the URL opener, which checks the address against the allowed schemes and then hands it
 * to xdg-open in a detached process with its output discarded.
 */
#include <fmt/format.h>

#include "shell/facility_table.hpp"
#include "utils/process.hpp"

namespace zorvik::shell::facility {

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
        auto started = spawn_detached(std::move(opt));
        // The reply depends only on whether the spawn succeeded; nothing here reads xdg-open's own
        // result.
        r(started ? ok() : fail(fmt::format("Failed to open url: {}", started.error())));
    };
}

}  // namespace zorvik::shell::facility
