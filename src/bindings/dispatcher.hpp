// Matches a command call by name, decodes its arguments from the command table, runs the
// body at once or as a task, and answers exactly once.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bindings/command_table.hpp"
#include "types/context.hpp"
#include "types/errors.hpp"
#include "utils/json_util.hpp"
#include "utils/task_pool.hpp"

namespace zorvik {

using json = nlohmann::json;

// A command's success value: a JSON value (nothing = null), or JSON text already written,
// which the bridge sends as it is. Made from a json implicitly, so a body answers a value as
// it would a json; read through form() or to_json(), never taken for a json by mistake.
class ReplyValue {
  public:
    ReplyValue(json value = nullptr) : form_(std::move(value)) {}
    ReplyValue(PreparedJson text) : form_(std::move(text)) {}

    // What a writer of the reply's text takes: the value, or the text to send as it is.
    const std::variant<json, PreparedJson>& form() const { return form_; }
    // What a reader of the value takes: the value, or the value the prepared text holds.
    json to_json() const;

    // The same value, whatever the form of either.
    friend bool operator==(const ReplyValue& a, const ReplyValue& b) {
        return a.to_json() == b.to_json();
    }

  private:
    std::variant<json, PreparedJson> form_;
};

// Success: the result. Failure: the error's JSON form (an object for typed errors, a string
// for plain-text errors and for the dispatcher's own refusals).
using Reply = std::expected<ReplyValue, json>;
using Responder = std::function<void(Reply)>;

// Arguments of one call, already checked against the command's table entry: the accessors
// cannot fail for keys of the entry. Reading a key the entry does not declare is a programming
// error and throws std::logic_error, so the call fails loudly instead of reading "".
class Args {
  public:
    Args(const json& obj, const CommandSpec& spec) : obj_(obj), spec_(spec) {}
    std::string text(std::string_view key) const;
    bool boolean(std::string_view key) const;
    std::uint16_t u16(std::string_view key) const;
    std::uint32_t u32(std::string_view key) const;
    std::vector<std::uint8_t> bytes(std::string_view key) const;
    std::optional<std::string> opt_text(std::string_view key) const;
    json value(std::string_view key) const;  // Json, Preferences and AgentTemplate arguments
    const json& raw() const { return obj_; }

  private:
    const json& at(std::string_view key) const;
    const json& obj_;
    const CommandSpec& spec_;
};

using Handler = std::function<Reply(const Context&, const Args&)>;
// Runs on the caller's thread, which it must never block: what may block goes to the pool,
// and `respond` runs once, on whichever thread finishes.
using SplitHandler = std::function<void(const Context&, const Args&, TaskPool&, Responder)>;

// Checks `args` against `spec`; on failure a plain text naming the command and the key.
std::expected<void, std::string> check_args(const CommandSpec& spec, const json& args);
// The same check for one argument of `cmd` (a table command or a shell facility); arguments
// that are not an object hold no keys.
std::expected<void, std::string> check_arg(std::string_view cmd, const ArgSpec& arg,
                                           const json& args);

class Dispatcher {
  public:
    Dispatcher(Context ctx, TaskPool& pool) : ctx_(ctx), pool_(pool) {}

    // Binds the body of a table command. Names outside the table are a programming error.
    void bind(std::string_view name, Handler handler);
    // A command that can often answer at once (a short write) without a hand-off to the pool.
    void bind_split(std::string_view name, SplitHandler handler);
    bool is_bound(std::string_view name) const;

    // Returns false, without answering or running anything, for a name that is not a bound
    // table command; the caller then answers with its own "not found" text.
    bool invoke(std::string_view name, json args, Responder respond);

    const Context& context() const { return ctx_; }

  private:
    Context ctx_;
    TaskPool& pool_;
    std::map<std::string, Handler, std::less<>> handlers_;
    std::map<std::string, SplitHandler, std::less<>> split_;
};

// ---- Turning command results into replies -------------------------------------------------

template <typename E>
json error_json(const E& e) {
    if constexpr (std::is_convertible_v<E, std::string>) {
        return json(std::string(e));
    } else {
        return error_to_json(e);
    }
}

template <typename T, typename E>
Reply to_reply(std::expected<T, E> result) {
    if (!result) return std::unexpected(error_json(result.error()));
    if constexpr (std::is_void_v<T>) {
        return ReplyValue();
    } else {
        return ReplyValue(std::move(*result));
    }
}

}  // namespace zorvik
