/*
 * Provides the production paths and settings: the home lookup, the XDG directories, the resource
 * directory and the compiled-in settings table with its environment overrides. XdgAppPaths reads
 * the environment again on every call, so a changed variable shows up on the next call.
 * BuiltinSettings copies the defaults once, in its constructor, and applies any ZORVIK_<KEY>
 * variable at that moment; after that, values change only through set.
 */
#include "types/context.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zorvik {

// A non-empty HOME wins. Otherwise the password database entry for the real user id is read with
// the reentrant call. sysconf may answer -1 when there is no fixed size, and then a 16384-byte
// buffer is used.
std::optional<fs::path> account_home_dir() {
    if (const char* home = std::getenv("HOME"); home && *home) return fs::path(home);
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* result = nullptr;
    if (getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &result) == 0 && result &&
        result->pw_dir && *result->pw_dir) {
        return fs::path(result->pw_dir);
    }
    return std::nullopt;
}

namespace {
// An XDG variable counts only when it is set, non-empty and absolute. A relative value falls back
// to the default, so XDG_DATA_HOME=data gives <home>/.local/share. With no home at all, the
// fallback lands under /tmp.
fs::path xdg_dir(const char* var, const char* fallback_under_home) {
    if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
    auto home = account_home_dir();
    return (home ? *home : fs::path("/tmp")) / fallback_under_home;
}
constexpr const char* kIdentifier = "dev.zorvik.desktop";
}  // namespace

XdgAppPaths::XdgAppPaths(fs::path exe_dir) : exe_dir_(std::move(exe_dir)) {}

fs::path XdgAppPaths::data_dir() const {
    return xdg_dir("XDG_DATA_HOME", ".local/share") / kIdentifier;
}

fs::path XdgAppPaths::log_dir() const {
    return xdg_dir("XDG_STATE_HOME", ".local/state") / kIdentifier / "logs";
}

fs::path XdgAppPaths::resource_dir() const {
    fs::path installed = exe_dir_.parent_path() / "share" / "zorvik";
    std::error_code ec;
    // A workspace-go directory under the executable's share tree marks an installed layout. An
    // error from this check counts as absent and falls through to the source tree.
    if (fs::is_directory(installed / "workspace-go", ec)) return installed;
    return fs::path(ZORVIK_SOURCE_DIR);  // a build tree: the source tree's copy
}

fs::path XdgAppPaths::temp_dir() const {
    std::error_code ec;
    auto p = fs::temp_directory_path(ec);
    // If the system temporary directory cannot be found, /tmp is used instead of reporting an
    // error.
    return ec ? fs::path("/tmp") : p;
}

std::optional<fs::path> XdgAppPaths::home_dir() const { return account_home_dir(); }

const std::map<std::string, std::string, std::less<>>& BuiltinSettings::defaults() {
    static const std::map<std::string, std::string, std::less<>> values{
        {"SERVICE_BASE_URL", "https://zorvik.dev"},
        {"GIT_COMMIT_EMAIL", "app@zorvik.dev"},
        {"BUILD_SOURCE_DIR", ZORVIK_SOURCE_DIR "/src"},
        {"LIVE_RELOAD_MODULE", "github.com/air-verse/air"},
        {"GO_DOWNLOAD_ORIGIN", "https://go.dev"},
        {"NODE_DOWNLOAD_ORIGIN", "https://nodejs.org"},
        {"KO_DOWNLOAD_ORIGIN", "https://github.com"},
        {"FLYCTL_INSTALL_ORIGIN", "https://fly.io"},
        {"CLAUDE_INSTALL_ORIGIN", "https://claude.ai"},
        {"FLY_REGISTRY_HOST", "registry.fly.io"},
        {"BASE_IMAGE_HOST", "cgr.dev"},
        {"SITE_DOMAIN", "zorvik.site"},
        {"FLY_APP_DOMAIN", "fly.dev"},
        {"SESSION_BUS_TIMEOUT_MS", "5000"},
        {"HAND_OVER_TIMEOUT_MS", "10000"},
    };
    return values;
}

BuiltinSettings::BuiltinSettings() {
    for (const auto& [key, value] : defaults()) {
        std::string env = "ZORVIK_" + key;
        const char* override_value = std::getenv(env.c_str());
        // A variable set to an empty value still replaces the default; only an unset variable
        // keeps it.
        values_[key] = override_value ? override_value : value;
    }
}

std::string BuiltinSettings::get(std::string_view key) const {
    auto it = values_.find(key);
    // A key not in the table answers an empty string, which callers cannot tell apart from a
    // setting overridden to empty.
    return it == values_.end() ? std::string() : it->second;
}

}  // namespace zorvik
