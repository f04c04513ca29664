// The deploy tools' output: every line is split as it arrives, the job's secrets are
// redacted, and it reaches the page as a "deploy-log" payload. Input: secrets separated by
// ",", a NUL, chunk sizes, a NUL, the stream.
#include <string>
#include <vector>

#include "commands/deploy_jobs.hpp"
#include "fuzz_support.hpp"
#include "line_streams.hpp"
#include "types/deploy.hpp"
#include "utils/byte_json.hpp"
#include "utils/json_util.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

namespace {

// Secrets are tokens: letters and digits. The upper-case ones share no character with the
// "<redacted>" mark, so none can be pieced together from a mark and its neighbours.
std::vector<std::string> secrets_of(std::string_view field) {
    std::vector<std::string> out;
    for (auto s : fuzz::split(field, ',')) {
        std::string token;
        for (char c : s) {
            if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) token.push_back(c);
        }
        if (!token.empty()) out.push_back(token);
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto fields = fuzz::split(fuzz::text_of(data, size), '\0');
    if (fields.size() < 3) fields.resize(3);
    auto secrets = secrets_of(fields[0]);
    std::string_view stream = fuzz::text_of(data, size);
    stream.remove_prefix(std::min(stream.size(), fields[0].size() + fields[1].size() + 2));

    for (auto& raw : fuzz::check_lines(stream, fields[1])) {
        std::string line = deploy::redact(raw, secrets);
        for (const auto& s : secrets)
            check(line.find(s) == std::string::npos, "no secret survives redaction", s);
        if (secrets.empty()) check(line == raw, "nothing to redact leaves the line alone");
        std::string text = dump_event_payload(deploy_log_payload("deploy-1", "[stderr] " + line));
        auto back = parse_json_strict(text);
        check(back && (*back)["line"] == "[stderr] " + line && (*back)["job_id"] == "deploy-1",
              "the page receives the redacted line", text);
    }
    return 0;
}
