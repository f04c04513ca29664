// The permission set of the page: which shell facility commands ("plugin:<facility>|<command>")
// it may call. The table lives in config/permissions.inc.
#pragma once

#include <string_view>

namespace zorvik::shell {

// Exact, case-sensitive match of the full command name against the grants.
bool granted(std::string_view cmd);

}  // namespace zorvik::shell
