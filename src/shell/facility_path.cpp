/*
 * Builds the path commands as one static table of plain functions over the page's arguments, and
 * add_path wraps each into the facility table. Every body reads its input, works lexically with
 * std::filesystem and replies with the value or a refusal. Only resolve consults the process, for
 * its working directory.
 */
#include <filesystem>

#include "shell/facility_logic.hpp"
#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

namespace {

namespace fs = std::filesystem;

// A body over the "path" argument.
template <typename F>
Reply on_path(std::string_view cmd, const json& args, F f) {
    auto p = text_arg(args, "path", cmd);
    return p ? ok(f(fs::path(*p))) : fail(p.error());
}

template <bool Absolute>
Reply join(std::string_view, const json& a) {
    // Non-object arguments, a missing key and a non-array value are all refused with the same text
    // as a non-string element.
    auto it = a.is_object() ? a.find("paths") : a.end();
    if (it == a.end() || !it->is_array())
        return fail("invalid args `paths`: expected an array of strings");
    fs::path out = Absolute ? fs::current_path() : fs::path();
    for (const auto& piece : *it) {
        if (!piece.is_string()) return fail("invalid args `paths`: expected an array of strings");
        // An absolute piece replaces everything before it, so ["a", "/b", "c"] gives "/b/c". An
        // empty array gives "" for join and the working directory for resolve.
        out /= piece.get<std::string>();
    }
    return ok(out.lexically_normal().string());
}

}  // namespace

const std::map<std::string, PureBody, std::less<>>& path_commands() {
    static const std::map<std::string, PureBody, std::less<>> table = {
        {"plugin:path|basename",
         [](std::string_view cmd, const json& a) {
             return on_path(cmd, a, [](const fs::path& p) { return p.filename().string(); });
         }},
        {"plugin:path|dirname",
         [](std::string_view cmd, const json& a) {
             return on_path(cmd, a, [](const fs::path& p) { return p.parent_path().string(); });
         }},
        {"plugin:path|extname",
         [](std::string_view cmd, const json& a) {
             return on_path(cmd, a, [](const fs::path& p) {
                 std::string ext = p.extension().string();
                 // extension() keeps the dot, so "a.tar.gz" gives "gz". ".bashrc" has no extension
                 // and gives "".
                 return ext.empty() ? ext : ext.substr(1);
             });
         }},
        {"plugin:path|is_absolute",
         [](std::string_view cmd, const json& a) {
             return on_path(cmd, a, [](const fs::path& p) { return p.is_absolute(); });
         }},
        {"plugin:path|normalize",
         [](std::string_view cmd, const json& a) {
             return on_path(cmd, a,
                            [](const fs::path& p) { return p.lexically_normal().string(); });
         }},
        {"plugin:path|join", join<false>},
        {"plugin:path|resolve", join<true>},
    };
    return table;
}

void add_path(Table& t) {
    for (const auto& [name, body] : path_commands())
        t[name] = [name, body](const json& a, Respond& r) { r(body(name, a)); };
}

}  // namespace zorvik::shell::facility
