// Toolchain setup: downloads and unpacks Go, Node.js and ko, installs the npm agents and the
// vendors' tools, verifies each, records verified tools in setup-status.json, and updates the
// agents in the background.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "types/context.hpp"
#include "types/errors.hpp"

namespace zorvik::setup {

inline constexpr std::string_view kLogTarget = "zorvik_lib::commands::setup";
inline constexpr int kTotalSteps = 8;

// True while a run_setup is in progress.
extern std::atomic<bool> SETUP_RUNNING;

// Tool key -> verified. Only `true` counts; other keys and false flags are kept as read.
using SetupStatus = std::map<std::string, bool, std::less<>>;

// The text of setup-status.json: an object of booleans; anything else reads as empty.
SetupStatus parse_setup_status(std::string_view text);
std::string serialize_setup_status(const SetupStatus& status);
SetupStatus read_setup_status(const fs::path& tools);
bool is_tool_verified(const SetupStatus& status, std::string_view key);
void mark_tool_installed(const fs::path& tools, const std::string& key, SetupStatus& status);
void emit_setup_progress(EventSink& events, std::string_view step, int current_step,
                         int total_steps, double progress);

// The archive names of the publishers' Linux builds for one machine architecture.
struct HostArch {
    std::string go;    // "amd64" | "arm64"
    std::string node;  // "x64"   | "arm64"
    std::string ko;    // "x86_64"| "arm64"
};
// From a `uname -m` machine name; nullopt for one the publishers do not build for.
std::optional<HostArch> host_arch(std::string_view machine);
std::optional<HostArch> current_host_arch();

enum class ArchiveTool { Go, Node, Ko };

struct ArchiveSpec {
    std::string key;    // setup-status key
    std::string label;  // verification label
    int step = 0;
    std::string origin_setting;  // e.g. "GO_DOWNLOAD_ORIGIN"
    std::string path;            // of the archive on the origin
    std::string checksum_path;   // of the publisher's SHA-256 list on the same origin
    std::string file_name;       // the archive's published name, as the checksum list names it
    std::string saved_as;        // in the tools directory
    std::string top_dir;  // the directory in the archive that becomes the tool's root; "" = the
                          // whole archive
    std::string download_text;
    std::string extract_text;
    fs::path (*root)(const fs::path& tools) = nullptr;  // where the tool ends up
};
ArchiveSpec archive_spec(ArchiveTool tool, const HostArch& arch);

// Streams `url` into `dest`, emitting the download's progress events. Returns the SHA-256 of
// the body.
std::expected<std::string, ProjectError> download_file(const Context& ctx, const std::string& url,
                                                       const fs::path& dest, std::string_view text,
                                                       int step, int total);
// Unpacks into `dest`; deletes the archive on success.
std::expected<void, ProjectError> extract_tar_gz(const fs::path& archive, const fs::path& dest);
// Checksum, download, unpack through a staging directory, and move into place.
std::expected<void, ProjectError> install_archive_tool(const Context& ctx, const fs::path& tools,
                                                       const ArchiveSpec& spec);

std::expected<void, ProjectError> install_npm_global(const Context& ctx, const fs::path& tools,
                                                     std::string_view package);
std::expected<void, ProjectError> install_flyctl(const Context& ctx);
std::expected<void, ProjectError> install_claude_code(const Context& ctx);

std::expected<void, ProjectError> verify_binary(
    const fs::path& exe, const std::vector<std::string>& args, std::string_view label,
    const std::optional<std::string>& path_env = std::nullopt);
std::expected<void, ProjectError> verify_npm_tool(const fs::path& tools, std::string_view command,
                                                  std::string_view label);

// The commands' bodies.
std::expected<void, ProjectError> run_setup(const Context& ctx);
std::expected<bool, ProjectError> check_setup(const Context& ctx);
std::expected<void, ProjectError> clear_setup(const Context& ctx);
std::expected<std::string, ProjectError> get_tools_dir(const Context& ctx);
std::expected<void, ProjectError> update_tools(const Context& ctx);

}  // namespace zorvik::setup
