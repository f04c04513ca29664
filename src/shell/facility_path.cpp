#include <filesystem>

#include "shell/facility_table.hpp"

namespace zorvik::shell::facility {

void add_path(Table& t) {
    // paths
    namespace fs = std::filesystem;
    auto path_arg = [](const json& args, std::string_view cmd) {
        return text_arg(args, "path", cmd);
    };
    t["plugin:path|basename"] = [path_arg](const json& a, Respond& r) {
        auto p = path_arg(a, "plugin:path|basename");
        r(p ? ok(fs::path(*p).filename().string()) : fail(p.error()));
    };
    t["plugin:path|dirname"] = [path_arg](const json& a, Respond& r) {
        auto p = path_arg(a, "plugin:path|dirname");
        r(p ? ok(fs::path(*p).parent_path().string()) : fail(p.error()));
    };
    t["plugin:path|extname"] = [path_arg](const json& a, Respond& r) {
        auto p = path_arg(a, "plugin:path|extname");
        std::string ext = p ? fs::path(*p).extension().string() : std::string();
        r(p ? ok(ext.empty() ? ext : ext.substr(1)) : fail(p.error()));
    };
    t["plugin:path|is_absolute"] = [path_arg](const json& a, Respond& r) {
        auto p = path_arg(a, "plugin:path|is_absolute");
        r(p ? ok(fs::path(*p).is_absolute()) : fail(p.error()));
    };
    t["plugin:path|normalize"] = [path_arg](const json& a, Respond& r) {
        auto p = path_arg(a, "plugin:path|normalize");
        r(p ? ok(fs::path(*p).lexically_normal().string()) : fail(p.error()));
    };
    auto join = [](bool absolute) {
        return [absolute](const json& a, Respond& r) {
            auto it = a.is_object() ? a.find("paths") : a.end();
            if (it == a.end() || !it->is_array())
                return r(fail("invalid args `paths`: expected an array of strings"));
            fs::path out = absolute ? fs::current_path() : fs::path();
            for (const auto& piece : *it) {
                if (!piece.is_string())
                    return r(fail("invalid args `paths`: expected an array of strings"));
                out /= piece.get<std::string>();
            }
            r(ok(out.lexically_normal().string()));
        };
    };
    t["plugin:path|join"] = join(false);
    t["plugin:path|resolve"] = join(true);
}

}  // namespace zorvik::shell::facility
