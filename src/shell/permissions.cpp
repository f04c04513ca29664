/*
 * Checks a command name against the grant table expanded from config/permissions.inc.
 */
#include "shell/permissions.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace zorvik::shell {

namespace {

struct Grant {
    std::string_view facility, command;
};

constexpr Grant kGrants[] = {
#define FACILITY_GRANT(facility, command) {facility, command},
#include "config/permissions.inc"
#undef FACILITY_GRANT
};

const std::vector<std::string>& sorted_names() {
    // Built on the first call and kept; sorting makes binary_search valid, and duplicate rows do
    // no harm.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> v;
        for (const auto& g : kGrants)
            v.push_back("plugin:" + std::string(g.facility) + "|" + std::string(g.command));
        std::sort(v.begin(), v.end());
        return v;
    }();
    return names;
}

}  // namespace

bool granted(std::string_view cmd) {
    const auto& names = sorted_names();
    // std::less<> compares the string_view with each std::string directly, so no temporary string
    // is built per lookup.
    return std::binary_search(names.begin(), names.end(), cmd, std::less<>{});
}

}  // namespace zorvik::shell
