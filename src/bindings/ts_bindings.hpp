// Renders the interface's TypeScript bindings (ui/src/bindings.ts) from the command table and
// the type descriptors. Used by the build-time generator and by the test that keeps the
// committed file in step with the table.
#pragma once

#include <expected>
#include <filesystem>
#include <string>

namespace zorvik {

std::string render_typescript_bindings();

// Writes the rendered bindings to `path`; the error names the failing step.
std::expected<void, std::string> write_typescript_bindings(const std::filesystem::path& path);

// The command -> file index (src/commands/README.md), so a command's name leads to its code.
std::string render_command_index();
std::expected<void, std::string> write_command_index(const std::filesystem::path& path);

}  // namespace zorvik
