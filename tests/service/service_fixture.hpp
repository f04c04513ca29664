// Shared set-up of the service tests: a harness pointed at a fake service, a dispatcher with
// the area's commands bound, captured log lines, and the session file.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "commands/registry.hpp"
#include "service/fake_service.hpp"
#include "support/log_capture.hpp"
#include "support/support.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"

namespace zorvik::test {

struct ServiceHarness {
    FakeService service;
    Harness h;
    TaskPool pool;
    Dispatcher d{h.ctx, pool};
    LogCapture logs;

    ServiceHarness() { h.settings.set("SERVICE_BASE_URL", service.base_url()); }
    fs::path auth_file() const { return h.paths.data_dir() / "auth.json"; }
    void write_auth(const std::string& text) const {
        auto written = write_file_atomic(auth_file(), temp_sibling(auth_file()), text, 0600);
        if (!written) throw std::runtime_error("cannot write auth.json: " + written.error().reason);
    }
    PageReply call(std::string_view name, json args = json::object()) {
        return test::call(d, name, std::move(args));
    }
};

inline json error_of(std::string type, std::optional<std::string> message = std::nullopt) {
    json e{{"type", std::move(type)}};
    if (message) e["message"] = *message;
    return e;
}

}  // namespace zorvik::test
