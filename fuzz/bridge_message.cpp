// A message from the page: the token check, the envelope's JSON, and the arguments checked
// against every command of the table.
#include <nlohmann/json.hpp>
#include <string>

#include "bindings/command_table.hpp"
#include "bindings/dispatcher.hpp"
#include "fuzz_support.hpp"
#include "shell/bridge.hpp"
#include "types/preferences.hpp"
#include "types/project.hpp"
#include "utils/json_util.hpp"
#include "utils/text.hpp"

using namespace zorvik;
using zorvik::fuzz::check;

namespace {

const std::string kToken(shell::kTokenLength, 'a');

// Once check_args accepts the arguments, every accessor reads exactly what the page sent.
void check_accessors(const CommandSpec& spec, const json& args) {
    Args a(args, spec);
    for (const auto& arg : spec.args) {
        const json* v =
            args.is_object() && args.contains(arg.key) ? &args[std::string(arg.key)] : nullptr;
        switch (arg.type) {
            case ArgType::Text:
                check(a.text(arg.key) == v->get<std::string>(), "text argument read back");
                break;
            case ArgType::Bool:
                check(a.boolean(arg.key) == v->get<bool>(), "boolean argument read back");
                break;
            case ArgType::U16:
                check(a.u16(arg.key) == v->get<std::uint64_t>(), "u16 argument in range");
                break;
            case ArgType::U32:
                check(a.u32(arg.key) == v->get<std::uint64_t>(), "u32 argument in range");
                break;
            case ArgType::Bytes: {
                auto bytes = a.bytes(arg.key);
                check(bytes.size() == base64_decoded_size(v->get<std::string>()),
                      "byte argument length");
                break;
            }
            case ArgType::Json:
                check(a.value(arg.key) == *v, "json argument passed through");
                break;
            case ArgType::OptText:
                check(a.opt_text(arg.key).has_value() == (v && v->is_string()),
                      "optional text argument");
                break;
            case ArgType::Preferences:
                // The dispatcher's check and the record's own reader must agree.
                check(preferences_from_json(*v).has_value(), "accepted preferences argument reads",
                      dump_json(*v));
                break;
            case ArgType::AgentTemplate:
                check(parse_agent_template(v->get<std::string>()).has_value(),
                      "agent template argument");
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = fuzz::text_of(data, size);

    // Without the token in front nothing is answered: a foreign frame learns nothing.
    if (!input.starts_with(kToken)) {
        auto refused = shell::parse_message(input, kToken);
        check(!refused && !refused.error().answer,
              "a message without the token is dropped silently");
    }

    std::string message = kToken + std::string(input);
    auto call = shell::parse_message(message, kToken);
    if (!call) {
        check(call.error().answer.has_value(), "our page's bad message is answered");
        return 0;
    }

    // The call re-encoded as the page script would send it decodes to the same call.
    std::string again = kToken + dump_json(json{{"cmd", call->cmd}, {"args", call->args}});
    auto reparsed = shell::parse_message(again, kToken);
    check(reparsed && reparsed->cmd == call->cmd && reparsed->args == call->args,
          "a decoded call round-trips", again);

    auto envelope = parse_json_strict(shell::reply_envelope(Reply(call->args)));
    check(envelope && (*envelope)["value"] == call->args, "reply envelope carries the value");

    for (const auto& spec : command_table()) {
        if (check_args(spec, call->args)) check_accessors(spec, call->args);
    }
    return 0;
}
