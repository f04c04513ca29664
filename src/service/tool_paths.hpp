// Where each tool of the private toolchain and of the vendors' install scripts lives, and the
// search path of a child. Pure path arithmetic: nothing here touches a file.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "types/context.hpp"
#include "types/errors.hpp"
#include "utils/process.hpp"

namespace zorvik {

std::expected<fs::path, ProjectError> tools_dir(const AppPaths& paths);
fs::path go_root(const fs::path& tools);             // T/go          (GOROOT)
fs::path go_bin_dir(const fs::path& tools);          // T/go/bin
fs::path go_binary_path(const fs::path& tools);      // T/go/bin/go
fs::path go_path_dir(const fs::path& tools);         // T/gopath      (GOPATH)
fs::path go_path_bin_dir(const fs::path& tools);     // T/gopath/bin
fs::path node_root(const fs::path& tools);           // T/node
fs::path node_bin_dir(const fs::path& tools);        // T/node/bin
fs::path node_binary_path(const fs::path& tools);    // T/node/bin/node
fs::path npm_cli_path(const fs::path& tools);        // T/node/lib/node_modules/npm/bin/npm-cli.js
fs::path npm_global_dir(const fs::path& tools);      // T/npm-global
fs::path npm_global_bin_dir(const fs::path& tools);  // T/npm-global/bin
fs::path npm_global_modules_dir(const fs::path& tools);  // T/npm-global/lib/node_modules
fs::path ko_dir(const fs::path& tools);                  // T/ko
fs::path ko_binary_path(const fs::path& tools);          // T/ko/ko
fs::path setup_status_path(const fs::path& tools);       // T/setup-status.json

// Home-based; relative (".local/bin", ...) when there is no home directory.
fs::path user_local_bin_dir(const AppPaths& paths);  // H/.local/bin
fs::path claude_binary_path(const AppPaths& paths);  // H/.local/bin/claude
fs::path fly_bin_dir(const AppPaths& paths);         // H/.fly/bin
fs::path flyctl_binary_path(const AppPaths& paths);  // H/.fly/bin/flyctl

// The given directories joined by ":" in front of the app's PATH (or
// "/usr/local/bin:/usr/bin:/bin" when PATH is unset or not valid text).
std::string build_path_env(const std::vector<fs::path>& dirs);

// Sets HOME on `env` when there is a home directory.
void set_home_env(Env& env, const AppPaths& paths);

// The environments of the table of children (directories and variables).
Env terminal_env(const AppPaths& paths,
                 const fs::path& tools);  // + TERM, COLORTERM, __ZORVIK_PATH, HOME
Env chat_env(const AppPaths& paths, const fs::path& tools);  // + TERM
Env go_env(const fs::path& tools);  // dev server / go mod tidy: PATH, GOROOT, GOPATH
Env npm_env(const AppPaths& paths, const fs::path& tools);     // PATH with node bin, HOME
Env deploy_env(const AppPaths& paths, const fs::path& tools);  // PATH, GOROOT, GOPATH, HOME

}  // namespace zorvik
