/*
 * Validates call arguments against the command table, gives bodies typed reads of those validated
 * arguments, and routes calls to bound bodies. invoke looks up the table entry and prefers a split
 * handler. Otherwise it wraps the plain handler in a closure that checks the arguments, runs the
 * body and turns a thrown exception into an error reply. An AtOnce command runs that closure on
 * the caller's thread; a Task command runs it on the pool. Each path that returns true passes one
 * reply to the responder.
 */
#include "bindings/dispatcher.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>

#include "types/project.hpp"
#include "utils/name_table.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

// Supplies the wording after "expected" in check_arg's type error.
std::string_view type_label(ArgType t) {
    switch (t) {
        case ArgType::Text:
            return "a string";
        case ArgType::Bool:
            return "a boolean";
        case ArgType::U16:
            return "an integer from 0 to 65535";
        case ArgType::U32:
            return "an integer from 0 to 4294967295";
        case ArgType::Bytes:
            return "bytes in standard Base64";
        case ArgType::Json:
            return "any JSON value";
        case ArgType::OptText:
            return "a string or null";
        case ArgType::Preferences:
            return "an AppPreferences object";
        case ArgType::AgentTemplate: {
            // Built once and kept static, so the string_view returned outlives the call.
            static const std::string label = "one of " + quoted_names(kAgentTemplateNames, "\"");
            return label;
        }
    }
    return "a value";
}

// nlohmann keeps unsigned and signed integers apart, so both forms are tested. With max 0xFFFF,
// 70000 fails and -1 fails, while 80 passes whether it was stored as signed or unsigned.
bool unsigned_in_range(const json& v, std::uint64_t max) {
    if (v.is_number_unsigned()) return v.get<std::uint64_t>() <= max;
    if (v.is_number_integer())
        return v.get<std::int64_t>() >= 0 &&
               static_cast<std::uint64_t>(v.get<std::int64_t>()) <= max;
    return false;  // floats, even 3.0, are not integers here
}

bool optional_text_field(const json& obj, const char* key) {
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() || it->is_string();
}

// {"theme":"dark"} passes. {"theme":"dark","language":5} fails. A missing or non-string theme
// fails.
bool valid_preferences(const json& v) {
    if (!v.is_object()) return false;
    auto theme = v.find("theme");
    if (theme == v.end() || !theme->is_string()) return false;
    if (!optional_text_field(v, "language") || !optional_text_field(v, "last_active_project_id"))
        return false;
    auto done = v.find("onboarding_completed");
    return done == v.end() || done->is_null() || done->is_boolean();
}

bool valid(ArgType t, const json& v) {
    switch (t) {
        case ArgType::Text:
            return v.is_string();
        case ArgType::Bool:
            return v.is_boolean();
        case ArgType::U16:
            return unsigned_in_range(v, 0xFFFF);
        case ArgType::U32:
            return unsigned_in_range(v, 0xFFFFFFFFull);
        case ArgType::Bytes:
            return v.is_string() && base64_decoded_size(v.get_ref<const std::string&>());
        case ArgType::Json:
            // Presence was already required by check_arg, so any value at all, null included,
            // passes here.
            return true;
        case ArgType::OptText:
            return v.is_null() || v.is_string();
        case ArgType::Preferences:
            return valid_preferences(v);
        case ArgType::AgentTemplate:
            return v.is_string() &&
                   from_name(kAgentTemplateNames, v.get_ref<const std::string&>()).has_value();
    }
    return false;
}

}  // namespace

// When `args` is not an object it holds no keys, so every argument except OptText is reported as
// missing.
std::expected<void, std::string> check_arg(std::string_view cmd, const ArgSpec& arg,
                                           const json& args) {
    const json* v = nullptr;
    if (args.is_object()) {
        auto it = args.find(arg.key);
        if (it != args.end()) v = &*it;
    }
    // Only an optional text may be left out; "any JSON value" includes null, but a missing key
    // is a missing argument like any other.
    if (!v) {
        if (arg.type == ArgType::OptText) return {};
        return std::unexpected(
            fmt::format("invalid args `{}` for command `{}`: command {} missing required key {}",
                        arg.key, cmd, cmd, arg.key));
    }
    if (!valid(arg.type, *v)) {
        return std::unexpected(fmt::format("invalid args `{}` for command `{}`: expected {}",
                                           arg.key, cmd, type_label(arg.type)));
    }
    return {};
}

// Null counts as an object with no keys: a command without arguments accepts it, and a command
// with arguments fails on its first required key. The first failing argument ends the check.
std::expected<void, std::string> check_args(const CommandSpec& spec, const json& args) {
    if (!args.is_object() && !args.is_null()) {
        return std::unexpected(
            fmt::format("invalid args for command {}: expected an object", spec.name));
    }
    for (const auto& arg : spec.args) TRY(check_arg(spec.name, arg, args));
    return {};
}

// Prepared text is parsed again on each call, so comparing two ReplyValues parses both of them.
json ReplyValue::to_json() const {
    if (const auto* text = std::get_if<PreparedJson>(&form_)) return text->parse();
    return std::get<json>(form_);
}

// A key that is not declared throws even when the call's JSON contains it. A declared key that is
// absent, which only an OptText may be, reads as a shared static null.
const json& Args::at(std::string_view key) const {
    static const json null_value;
    if (std::ranges::find(spec_.args, key, &ArgSpec::key) == spec_.args.end()) {
        throw std::logic_error(
            fmt::format("reads argument key `{}`, which its table entry does not declare", key));
    }
    if (!obj_.is_object()) return null_value;
    auto it = obj_.find(key);
    return it == obj_.end() ? null_value : *it;
}

std::string Args::text(std::string_view key) const {
    const auto& v = at(key);
    // Checked arguments make the type test pass. The "" fallback is reached only for values that
    // bypassed check_args.
    return v.is_string() ? v.get<std::string>() : std::string();
}
bool Args::boolean(std::string_view key) const {
    const auto& v = at(key);
    return v.is_boolean() && v.get<bool>();
}
std::uint16_t Args::u16(std::string_view key) const {
    const auto& v = at(key);
    // check_args limited the value to 0..65535, so the cast loses nothing.
    return v.is_number_integer() ? static_cast<std::uint16_t>(v.get<std::uint64_t>()) : 0;
}
std::uint32_t Args::u32(std::string_view key) const {
    const auto& v = at(key);
    return v.is_number_integer() ? static_cast<std::uint32_t>(v.get<std::uint64_t>()) : 0;
}
std::vector<std::uint8_t> Args::bytes(std::string_view key) const {
    const auto& v = at(key);
    if (!v.is_string()) return {};
    // A failed decode yields an empty vector. check_arg rejects undecodable text before any body
    // runs.
    return base64_decode(v.get_ref<const std::string&>()).value_or(std::vector<std::uint8_t>{});
}
std::optional<std::string> Args::opt_text(std::string_view key) const {
    const auto& v = at(key);
    if (v.is_string()) return v.get<std::string>();
    return std::nullopt;
}
json Args::value(std::string_view key) const { return at(key); }

namespace {

// Binding a name outside the table is a programming error.
void require_table_command(std::string_view name) {
    if (!find_command(name)) throw std::logic_error(fmt::format("not a command: {}", name));
}

// The reply to a body that threw.
Reply body_failure(const CommandSpec& spec, const std::exception& e) {
    return std::unexpected(json(fmt::format("command {} failed: {}", spec.name, e.what())));
}

}  // namespace

// Binding the same name again replaces the earlier body. The std::less<> comparator lets lookups
// use string_view without building a string.
void Dispatcher::bind(std::string_view name, Handler handler) {
    require_table_command(name);
    handlers_[std::string(name)] = std::move(handler);
}

void Dispatcher::bind_split(std::string_view name, SplitHandler handler) {
    require_table_command(name);
    split_[std::string(name)] = std::move(handler);
}

bool Dispatcher::is_bound(std::string_view name) const {
    return handlers_.contains(name) || split_.contains(name);
}

// A split handler takes precedence over a plain handler bound to the same name. The Args it
// receives refers to this function's own `args`, so it must read what it needs before it returns.
bool Dispatcher::invoke(std::string_view name, json args, Responder respond) {
    const CommandSpec* spec = find_command(name);
    if (auto split = split_.find(name); spec && split != split_.end()) {
        if (auto ok = check_args(*spec, args); !ok) {
            respond(std::unexpected(json(ok.error())));
            return true;
        }
        try {
            split->second(ctx_, Args(args, *spec), pool_, respond);
        } catch (const std::exception& e) {
            respond(body_failure(*spec, e));
        }
        return true;
    }
    auto it = handlers_.find(name);
    if (!spec || it == handlers_.end()) return false;

    // The handler is referenced in its map node rather than copied. The spec pointer refers to the
    // static table.
    auto run = [ctx = ctx_, spec, &handler = it->second](const json& args) -> Reply {
        if (auto ok = check_args(*spec, args); !ok) return std::unexpected(json(ok.error()));
        try {
            return handler(ctx, Args(args, *spec));
        } catch (const std::exception& e) {
            return body_failure(*spec, e);
        }
    };
    // An AtOnce command runs and answers before invoke returns, on the caller's thread.
    if (spec->mode == RunMode::AtOnce) {
        respond(run(args));
        return true;
    }
    // The args are moved into the task, so the Args built inside `run` refers to the task's own
    // copy and stays valid while the body runs.
    pool_.submit([run = std::move(run), args = std::move(args),
                  respond = std::move(respond)]() mutable { respond(run(args)); });
    return true;
}

}  // namespace zorvik
