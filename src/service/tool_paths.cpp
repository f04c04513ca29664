/*
 * Derives every toolchain location from the tools directory (data dir/"tools") or the home
 * directory, and composes child-process environments from them. Each Env builder starts from the
 * inherited environment and sets PATH to its own directories in front of the inherited PATH. It
 * then adds GOROOT and GOPATH through with_go, and HOME through set_home_env, where that child
 * needs them. Callers obtain the tools directory first, through tools_dir, and pass it to the path
 * and Env functions.
 */
#include "service/tool_paths.hpp"

#include <cstdlib>

#include "utils/text.hpp"

namespace zorvik {

std::expected<fs::path, ProjectError> tools_dir(const AppPaths& paths) {
    fs::path data = paths.data_dir();
    // An empty data directory is refused, since joining "tools" onto it would point at a relative
    // path under the current directory.
    if (data.empty())
        return std::unexpected(
            ProjectError(ProjectError::IoError, "Failed to get app data dir: unknown"));
    return data / "tools";
}

fs::path go_root(const fs::path& t) { return t / "go"; }
fs::path go_bin_dir(const fs::path& t) { return t / "go" / "bin"; }
fs::path go_binary_path(const fs::path& t) { return t / "go" / "bin" / "go"; }
fs::path go_path_dir(const fs::path& t) { return t / "gopath"; }
fs::path go_path_bin_dir(const fs::path& t) { return t / "gopath" / "bin"; }
fs::path node_root(const fs::path& t) { return t / "node"; }
fs::path node_bin_dir(const fs::path& t) { return t / "node" / "bin"; }
fs::path node_binary_path(const fs::path& t) { return t / "node" / "bin" / "node"; }
fs::path npm_cli_path(const fs::path& t) {
    return t / "node" / "lib" / "node_modules" / "npm" / "bin" / "npm-cli.js";
}
fs::path npm_global_dir(const fs::path& t) { return t / "npm-global"; }
fs::path npm_global_bin_dir(const fs::path& t) { return t / "npm-global" / "bin"; }
fs::path npm_global_modules_dir(const fs::path& t) {
    return t / "npm-global" / "lib" / "node_modules";
}
fs::path ko_dir(const fs::path& t) { return t / "ko"; }
fs::path ko_binary_path(const fs::path& t) { return t / "ko" / "ko"; }
fs::path setup_status_path(const fs::path& t) { return t / "setup-status.json"; }

namespace {
// With no home directory this is an empty path, so the joins below produce relative paths such as
// ".local/bin".
fs::path home_or_relative(const AppPaths& paths) { return paths.home_dir().value_or(fs::path()); }
}  // namespace

fs::path user_local_bin_dir(const AppPaths& p) { return home_or_relative(p) / ".local" / "bin"; }
fs::path claude_binary_path(const AppPaths& p) {
    return home_or_relative(p) / ".local" / "bin" / "claude";
}
fs::path fly_bin_dir(const AppPaths& p) { return home_or_relative(p) / ".fly" / "bin"; }
fs::path flyctl_binary_path(const AppPaths& p) {
    return home_or_relative(p) / ".fly" / "bin" / "flyctl";
}

// For example, the dirs {"/t/node/bin", "/t/go/bin"} with PATH "/usr/bin" give
// "/t/node/bin:/t/go/bin:/usr/bin", and an empty list gives the PATH alone. Each directory's name
// is converted to UTF-8 lossily.
std::string build_path_env(const std::vector<fs::path>& dirs) {
    std::string out;
    for (const auto& d : dirs) {
        out += utf8_lossy(d.native());
        out += ':';
    }
    const char* inherited = std::getenv("PATH");
    // An unset or non-UTF-8 PATH is replaced by a fixed system list, so the value set on a child
    // is always valid text.
    if (inherited && is_valid_utf8(inherited)) {
        out += inherited;
    } else {
        out += "/usr/local/bin:/usr/bin:/bin";
    }
    return out;
}

void set_home_env(Env& env, const AppPaths& paths) {
    // Without a home directory, HOME is left as inherited instead of being cleared.
    if (auto home = paths.home_dir()) env.set("HOME", home->string());
}

namespace {
Env with_go(Env env, const fs::path& tools) {
    env.set("GOROOT", go_root(tools).string());
    env.set("GOPATH", go_path_dir(tools).string());
    return env;
}
// The order is the search priority: tools in the user's local bin shadow node's, then the npm
// globals, then go's.
std::vector<fs::path> agent_dirs(const AppPaths& paths, const fs::path& tools) {
    return {user_local_bin_dir(paths), node_bin_dir(tools), npm_global_bin_dir(tools),
            go_bin_dir(tools), go_path_bin_dir(tools)};
}
}  // namespace

Env terminal_env(const AppPaths& paths, const fs::path& tools) {
    std::string path = build_path_env(agent_dirs(paths, tools));
    Env env = with_go(Env::inherit(), tools);
    // The same value goes into __ZORVIK_PATH, so the intended search path remains available even
    // if the shell's startup files rewrite PATH.
    env.set("PATH", path)
        .set("__ZORVIK_PATH", path)
        .set("TERM", "xterm-256color")
        .set("COLORTERM", "truecolor");
    set_home_env(env, paths);
    return env;
}

Env chat_env(const AppPaths& paths, const fs::path& tools) {
    Env env = Env::inherit();
    // Unlike terminal_env, this sets no GOROOT, GOPATH, COLORTERM, or HOME, so those stay as
    // inherited.
    env.set("PATH", build_path_env(agent_dirs(paths, tools))).set("TERM", "xterm-256color");
    return env;
}

Env go_env(const fs::path& tools) {
    Env env = with_go(Env::inherit(), tools);
    env.set("PATH", build_path_env({go_bin_dir(tools), go_path_bin_dir(tools)}));
    return env;
}

Env npm_env(const AppPaths& paths, const fs::path& tools) {
    Env env = Env::inherit();
    env.set("PATH", build_path_env({node_bin_dir(tools)}));
    set_home_env(env, paths);
    return env;
}

Env deploy_env(const AppPaths& paths, const fs::path& tools) {
    Env env = with_go(Env::inherit(), tools);
    // The ko directory is searched before GOPATH's bin, and the fly directory comes last among the
    // added directories.
    env.set("PATH", build_path_env({go_bin_dir(tools), ko_dir(tools), go_path_bin_dir(tools),
                                    fly_bin_dir(paths)}));
    set_home_env(env, paths);
    return env;
}

}  // namespace zorvik
