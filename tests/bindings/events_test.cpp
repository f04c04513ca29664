// The event table against the code that emits: every emitted name is described, every
// described name is emitted, and command bodies read only the argument keys their entry has.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "bindings/command_table.hpp"
#include "bindings/dispatcher.hpp"
#include "bindings/ts_bindings.hpp"
#include "bindings/type_descriptors.hpp"
#include "support/support.hpp"

namespace zorvik {
namespace {

// A scanned source file's path together with its whole text.
struct Source {
    std::string path;
    std::string text;
};

// This collects every .cpp and .hpp file under the given directory beneath the source root,
// recursively. Each file is read whole into memory, in whatever order the directory iterator
// yields.
std::vector<Source> sources(const fs::path& under) {
    std::vector<Source> out;
    for (const auto& entry :
         fs::recursive_directory_iterator(fs::path(ZORVIK_SOURCE_DIR) / under)) {
        if (entry.path().extension() != ".cpp" && entry.path().extension() != ".hpp") continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        out.push_back({entry.path().string(), text.str()});
    }
    return out;
}

// Exact names match only themselves. Names ending in '-' are families and match a name that adds a
// non-empty id, so "pty-output-pty-1-abc" resolves to "pty-output-". "setup-progress-x" matches
// nothing because setup-progress is an exact name. A null result is compared as the empty string.
TEST(Events, FindEventMatchesNamesAndFamilies) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"setup-progress", "setup-progress"},
        {"pty-output-pty-1-abc", "pty-output-"},
        {"chat-done-s1", "chat-done-"},
        {"pty-output-", ""},  // a family name needs its id
        {"setup-progress-x", ""},
        {"deploy-logs", ""},
        {"confirm-quit", "confirm-quit"},
    };
    for (const auto& [emitted, entry] : cases) {
        const EventSpec* spec = find_event(emitted);
        EXPECT_EQ(spec ? std::string(spec->name) : std::string(), entry) << emitted;
    }
}

TEST(Events, EveryEmittedNameIsDescribedAndEveryEntryIsEmitted) {
    // Literal names handed to an emit call, and family prefixes joined to an id.
    const std::regex emitted(R"re(emit(?:_transient)?\(\s*"([^"]+)")re");
    const std::regex family(R"re("([a-z]+(?:-[a-z]+)*-)"\s*\+)re");
    std::set<std::string> seen;
    std::string all_text;
    for (const auto& src : sources("src")) {
        // Files under src/bindings are skipped. Otherwise the table's own literals would satisfy
        // the reverse check below for every entry.
        if (src.path.find("/src/bindings/") != std::string::npos) continue;
        all_text += src.text;
        for (std::sregex_iterator it(src.text.begin(), src.text.end(), emitted), end; it != end;
             ++it) {
            const std::string name = (*it)[1];
            EXPECT_NE(find_event(name), nullptr) << src.path << " emits \"" << name << "\"";
            seen.insert(name);
        }
        for (std::sregex_iterator it(src.text.begin(), src.text.end(), family), end; it != end;
             ++it) {
            const std::string prefix = (*it)[1];
            // A concatenated prefix is counted only if appending a sample id resolves to a family
            // entry named exactly that prefix. Other strings that end in '-' and are joined with
            // '+' are ignored.
            const EventSpec* spec = find_event(prefix + "x");
            if (spec != nullptr && spec->name == prefix) seen.insert(prefix);
        }
    }
    for (const auto& e : event_table()) {
        // The deep-link facility's own event has no Linux source: links arrive by hand-over.
        if (e.name == "deep-link://new-url") continue;
        // This is a plain substring search over all scanned text, so a family name is found
        // through its quoted prefix literal.
        EXPECT_NE(all_text.find("\"" + std::string(e.name) + "\""), std::string::npos)
            << "\"" << e.name << "\" is described but nothing emits it";
    }
    // This guards against patterns that never match, which would let the first loop pass without
    // checking anything.
    EXPECT_FALSE(seen.empty());
}

// Helper names must be unique. An entry has a key exactly when its name ends in '-', because
// families need an id parameter. Each helper must be generated as a method in the rendered
// interface.
TEST(Events, EntriesAreWellFormedAndGenerateTypedHelpers) {
    const std::string ts = render_typescript_bindings();
    std::set<std::string_view> helpers;
    for (const auto& e : event_table()) {
        EXPECT_TRUE(helpers.insert(e.helper).second) << e.helper;
        EXPECT_EQ(e.key.empty(), !e.name.ends_with('-')) << e.name;
        for (auto ref : named_types_in(e.payload)) EXPECT_NE(find_type(ref), nullptr) << e.name;
        EXPECT_NE(ts.find(std::string("  ") + std::string(e.helper) + "("), std::string::npos)
            << e.helper;
    }
    EXPECT_NE(ts.find("onPtyOutput(ptyId: string, handler: (payload: Uint8Array) => void | "
                      "Promise<unknown>)"),
              std::string::npos);
    EXPECT_NE(
        ts.find("return listen<DeployLogLine>(\"deploy-log\", ({ payload }) => handler(payload));"),
        std::string::npos);
    EXPECT_NE(ts.find("onConfirmQuit(handler: () => void)"), std::string::npos);
}

// Each tuple holds a type, a value and whether the value should conform. The cases reject a
// camelCase jobId, a missing line, the status "Done", a string progress, a byte of 256 and a null
// for text, while "nothing" accepts null.
TEST(Events, ConformFindsDriftedPayloads) {
    const std::vector<std::tuple<std::string, json, bool>> cases = {
        {"DeployLogLine", {{"job_id", "deploy-1"}, {"line", "x"}}, true},
        {"DeployLogLine", {{"jobId", "deploy-1"}, {"line", "x"}}, false},
        {"DeployLogLine", {{"job_id", "deploy-1"}}, false},
        {"DeployStatusUpdate",
         {{"job_id", "j"},
          {"project_id", "p"},
          {"slug", ""},
          {"status", "Cancelled"},
          {"error", nullptr}},
         true},
        {"DeployStatusUpdate",
         {{"job_id", "j"},
          {"project_id", "p"},
          {"slug", ""},
          {"status", "Done"},
          {"error", nullptr}},
         false},
        {"SetupProgress",
         {{"step", "Go"}, {"progress", 0.5}, {"total_steps", 5}, {"current_step", 1}},
         true},
        {"SetupProgress",
         {{"step", "Go"}, {"progress", "half"}, {"total_steps", 5}, {"current_step", 1}},
         false},
        {"ChatDone", {{"session_id", "s"}, {"exit_code", -1}}, true},
        {"bytes", json::array({0, 255}), true},
        {"bytes", json::array({256}), false},
        {"nothing", nullptr, true},
        {"text", nullptr, false},
    };
    for (const auto& [type, value, ok] : cases) {
        EXPECT_EQ(conform(type, value).empty(), ok) << type << " " << value.dump();
    }
}

// Command bodies are bound as `d.bind("name", ...)` (or `d.bind_split`) and read arguments
// through `Args` accessors; each key read between one bind and the next must be one of that
// entry's keys, and the bind sits in the file the entry names.
TEST(Events, CommandBodiesReadOnlyDeclaredArgumentKeys) {
    // The bind pattern captures the command name. The read pattern captures the key given to an
    // Args accessor, and it allows uppercase because keys are camelCase.
    const std::regex bind(R"re(\bbind(?:_split)?\(\s*"([a-z_]+)")re");
    const std::regex read(
        R"re(\.(?:text|boolean|u16|u32|bytes|opt_text|value)\(\s*"([A-Za-z_]+)"\s*\))re");
    int bound = 0;
    for (const auto& src : sources("src/commands")) {
        std::vector<std::pair<std::size_t, std::string>> binds;
        for (std::sregex_iterator it(src.text.begin(), src.text.end(), bind), end; it != end; ++it)
            binds.emplace_back(static_cast<std::size_t>(it->position()), (*it)[1]);
        for (std::size_t i = 0; i < binds.size(); ++i) {
            const CommandSpec* spec = find_command(binds[i].second);
            ASSERT_NE(spec, nullptr) << src.path << " binds " << binds[i].second;
            EXPECT_EQ(fs::path(src.path).filename().string(), spec->file)
                << spec->name << " is bound in " << src.path << ", not in the file its entry names";
            ++bound;
            // A bind's body runs from its match to the next bind in the same file, or to the end
            // of the file. A key read is therefore attributed to the nearest bind above it.
            const std::size_t stop = i + 1 < binds.size() ? binds[i + 1].first : src.text.size();
            const std::string body = src.text.substr(binds[i].first, stop - binds[i].first);
            for (std::sregex_iterator it(body.begin(), body.end(), read), end; it != end; ++it) {
                const std::string key = (*it)[1];
                EXPECT_TRUE(std::ranges::find(spec->args, key, &ArgSpec::key) != spec->args.end())
                    << src.path << ": " << spec->name << " reads undeclared key `" << key << "`";
            }
        }
    }
    // Each bind must resolve to an entry, and the total count must equal the table size, so a
    // missing bind lowers the count and a duplicated one raises it.
    EXPECT_EQ(bound, static_cast<int>(command_table().size()));
}

// The body reads `slug` while the call supplies only `id`. The call must fail, and the error text
// must name the key in backticks.
TEST(Events, ReadingAnUndeclaredKeyFailsTheCall) {
    test::Harness h;
    TaskPool pool;
    Dispatcher d(h.ctx, pool);
    d.bind("delete_workspace",
           [](const Context&, const Args& a) -> Reply { return json(a.text("slug")); });
    test::PageReply reply = test::call(d, "delete_workspace", json{{"id", "w1"}});
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().get<std::string>().find("`slug`"), std::string::npos) << reply.error();
}

}  // namespace
}  // namespace zorvik
