// Terminal sessions on pseudo-terminals.
#pragma once

#include <string_view>

namespace zorvik {

// Stops every session of one project (project deletion). Exact project id match, so the
// sessions of "abc-def" survive the deletion of "abc".
void close_project_pty_sessions(std::string_view project_id);
// Stops every session (exit clean-up).
void close_all_pty_sessions();

}  // namespace zorvik
