/*
 * Installs the separate tools of setup and checks that they run. Downloads are streamed to disk
 * while being hashed. install_archive_tool chains the published checksum, download_file and
 * extract_tar_gz, then renames a staged directory into the tool's root. npm packages are installed
 * globally with the bundled node, with one retry after stale directories are cleaned. Vendor shell
 * installers are fetched whole before they run. Two process-wide mutexes serialize the npm and
 * Claude Code installs, which setup and the background update can both start. Every failure comes
 * back as a ProjectError value.
 */
#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "commands/setup.hpp"
#include "commands/setup_internal.hpp"
#include "service/tool_paths.hpp"
#include "utils/archive.hpp"
#include "utils/download.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/process.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik::setup {

using namespace detail;

namespace {

// Limits on what download_text accepts: 1 MiB for a checksum list and 16 MiB for an install
// script.
constexpr std::size_t kMaxChecksumBytes = 1 << 20;
constexpr std::size_t kMaxScriptBytes = 16 << 20;

// Setup and the background update both install into the one npm prefix; npm does not
// tolerate two installs there at once.
std::mutex& npm_install_lock() {
    // The static is built on first use and is the single lock shared by every caller in the
    // process.
    static std::mutex mu;
    return mu;
}

// Two runs of the vendor's installer into the same home directory would race the same way.
std::mutex& claude_install_lock() {
    static std::mutex mu;
    return mu;
}

}  // namespace

// ---- Downloads ----------------------------------------------------------------------------

std::expected<std::string, ProjectError> download_file(const Context& ctx, const std::string& url,
                                                       const fs::path& dest, std::string_view text,
                                                       int step, int total) {
    log::info(T, "Downloading {} to {}", url, path_text(dest));
    // Progress starts at 0.0 before any byte arrives, so the step appears even when the server
    // never sends a length.
    emit_setup_progress(ctx.events, text, step, total, 0.0);

    // The file is created once a 2xx body starts, so a refused request leaves no empty file.
    Fd file;
    Sha256 digest;
    // received serves both the progress fraction and the error handling below, which tells a
    // stream that broke mid-body apart from a request that never produced a body.
    std::uint64_t received = 0;
    std::optional<ProjectError> sink_error;
    auto open_dest = [&]() -> bool {
        // O_TRUNC discards a partial file left by an earlier attempt. On failure the cause is kept
        // in sink_error, so a local file error is not reported as a network error.
        file.reset(::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
        if (!file) {
            sink_error = ProjectError(
                ProjectError::IoError,
                fmt::format("Failed to create file {}: {}", path_text(dest), os_error(errno)));
            return false;
        }
        return true;
    };

    DownloadOptions options;
    // declared is the length the server announced, and 0 when none was given, in which case no
    // intermediate progress is sent. Returning false stops the transfer, and the error handling
    // below expects this to surface as a Sink failure.
    options.on_chunk = [&](std::string_view chunk, std::uint64_t declared) {
        if (!file && !open_dest()) return false;
        if (int err = write_all(file.get(), chunk); err != 0) {
            sink_error = ProjectError(ProjectError::IoError,
                                      fmt::format("Failed to write to file: {}", os_error(err)));
            return false;
        }
        digest.update(chunk);
        received += chunk.size();
        if (declared != 0) {
            // With 3 MiB received of a declared 4 MiB, 0.75 is emitted. A body longer than
            // declared is clamped to 1.0.
            double fraction = static_cast<double>(received) / static_cast<double>(declared);
            emit_setup_progress(ctx.events, text, step, total, fraction < 1.0 ? fraction : 1.0);
        }
        return true;
    };

    auto result = download(url, options);
    if (!result) {
        const auto& f = result.error();
        if (f.kind == DownloadFailure::Sink && sink_error) return std::unexpected(*sink_error);
        // Bytes already arrived, so the connection broke mid-body; the message names the stream
        // error instead of the URL.
        if (f.kind == DownloadFailure::Transport && received > 0) {
            return fail(ProjectError::NetworkError,
                        fmt::format("Download stream error: {}", f.reason));
        }
        return fail(ProjectError::NetworkError,
                    fmt::format("Failed to download {}: {}", url, describe(f)));
    }
    // open_dest sets sink_error whenever it fails.
    if (!file && !open_dest() && sink_error) return std::unexpected(*sink_error);
    // close is checked on its own because some write errors appear only at close. release hands
    // the descriptor over, so Fd does not close it a second time.
    if (::close(file.release()) != 0) {
        return fail(ProjectError::IoError,
                    fmt::format("Failed to write to file: {}", os_error(errno)));
    }
    emit_setup_progress(ctx.events, text, step, total, 1.0);
    log::info(T, "Download complete: {}", path_text(dest));
    // The digest covers exactly the bytes written to dest, so callers can compare it with a
    // published checksum without reading the file again.
    return digest.hex_digest();
}

std::expected<void, ProjectError> extract_tar_gz(const fs::path& archive, const fs::path& dest) {
    log::info(T, "Extracting {} to {}", path_text(archive), path_text(dest));
    auto unpacked = unpack_tar_gz(archive, dest);
    if (!unpacked) {
        const auto& f = unpacked.error();
        if (f.stage == ArchiveFailure::Open) {
            return fail(ProjectError::IoError, fmt::format("Failed to open archive: {}", f.reason));
        }
        return fail(ProjectError::IoError, fmt::format("Failed to extract archive: {}", f.reason));
    }
    // The archive is deleted only after a successful unpack, and a failed delete is ignored. After
    // a failed unpack the archive stays on disk.
    std::error_code ec;
    fs::remove(archive, ec);
    return {};
}

namespace {

// Fetches the publisher's checksum list from the same origin as the archive and picks the entry
// for spec.file_name. A missing entry is a setup error rather than a network error.
std::expected<std::string, ProjectError> published_sha256(const std::string& origin,
                                                          const ArchiveSpec& spec) {
    std::string url = origin + spec.checksum_path;
    auto list = download_text(url, kMaxChecksumBytes);
    if (!list)
        return fail(ProjectError::NetworkError,
                    fmt::format("Failed to download {}: {}", url, describe(list.error())));
    auto digest = find_sha256(*list, spec.file_name);
    if (!digest)
        return fail(ProjectError::SetupError,
                    fmt::format("No SHA-256 checksum for {} in {}", spec.file_name, url));
    return *digest;
}

}  // namespace

std::expected<void, ProjectError> install_archive_tool(const Context& ctx, const fs::path& tools,
                                                       const ArchiveSpec& spec) {
    // The origin comes from settings, and both the checksum list and the archive are fetched from
    // it. The checksum is fetched first, so nothing is downloaded when no checksum is published.
    std::string origin = ctx.settings.get(spec.origin_setting);
    auto expected_digest = TRY(published_sha256(origin, spec));

    fs::path archive = tools / spec.saved_as;
    auto got =
        download_file(ctx, origin + spec.path, archive, spec.download_text, spec.step, kTotalSteps);
    if (!got) return std::unexpected(got.error());
    if (*got != expected_digest) {
        std::error_code ec;
        fs::remove(archive, ec);  // known bad: never unpacked, never kept
        return fail(ProjectError::SetupError,
                    fmt::format("Checksum mismatch for {}: expected {}, got {}", spec.file_name,
                                expected_digest, *got));
    }
    // Unpacking reports no progress of its own, so its label is shown at full progress under the
    // same step.
    emit_setup_progress(ctx.events, spec.extract_text, spec.step, kTotalSteps, 1.0);

    // Unpacked beside its final place and renamed in, so a tool is either whole or absent.
    fs::path staging = tools / (".staging-" + spec.key);
    std::error_code ec;
    // Clears a staging directory left behind by an interrupted earlier run.
    fs::remove_all(staging, ec);
    if (auto unpacked = extract_tar_gz(archive, staging); !unpacked) {
        fs::remove_all(staging, ec);
        return unpacked;
    }
    // For Go, staging/go becomes go_root(tools). For ko, whose top_dir is empty, the whole staging
    // directory is moved to ko_dir(tools).
    fs::path source = spec.top_dir.empty() ? staging : staging / spec.top_dir;
    fs::path target = spec.root(tools);
    if (std::error_code st; fs::is_directory(source, st)) {
        // The old install is removed just before the rename, because rename(2) cannot replace a
        // directory that is not empty.
        fs::remove_all(target, ec);
        if (::rename(source.c_str(), target.c_str()) != 0) {
            int err = errno;
            fs::remove_all(staging, ec);
            if (spec.key == "node")
                return fail(ProjectError::IoError,
                            fmt::format("Failed to rename node directory: {}", os_error(err)));
            return fail(
                ProjectError::IoError,
                fmt::format("Failed to move {} directory into place: {}", spec.key, os_error(err)));
        }
    }
    // An archive without the expected top directory installs nothing; verification reports it.
    fs::remove_all(staging, ec);
    return {};
}

// ---- npm ----------------------------------------------------------------------------------

namespace {

void remove_stale_dir(const fs::path& dir) {
    log::info(T, "Removing stale npm temp dir: {}", path_text(dir));
    std::error_code ec;
    fs::remove_all(dir, ec);
}

// npm's ENOTEMPTY comes from its own half-renamed ".name-xxxx" directories left by an
// interrupted install, at the top level or inside a scope.
void clean_stale_npm_dirs(const fs::path& tools) {
    std::error_code ec;
    // When the modules directory cannot be opened, for example before the first install, there is
    // nothing to clean.
    fs::directory_iterator it(npm_global_modules_dir(tools), ec);
    if (ec) return;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        std::error_code st;
        if (!it->is_directory(st)) continue;
        std::string name = it->path().filename().string();
        if (name.empty()) continue;
        // Dot-named directories at the top level are removed. Scope directories starting with @
        // are searched one level down for the same leftovers.
        if (name.front() == '.') {
            remove_stale_dir(it->path());
        } else if (name.front() == '@') {
            std::error_code sec;
            fs::directory_iterator scoped(it->path(), sec);
            if (sec) continue;
            for (; scoped != fs::directory_iterator(); scoped.increment(sec)) {
                if (sec) break;
                std::error_code sst;
                std::string inner = scoped->path().filename().string();
                if (!inner.empty() && inner.front() == '.' && scoped->is_directory(sst))
                    remove_stale_dir(scoped->path());
            }
        }
    }
}

// Lists, quoted, every name in the npm bin directory on one log line, so a later verification
// failure can be compared against what npm actually wrote.
void log_npm_bin_contents(const fs::path& tools) {
    std::error_code ec;
    fs::directory_iterator it(npm_global_bin_dir(tools), ec);
    if (ec) return;
    std::string list;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) break;
        if (!list.empty()) list += ", ";
        list += debug_quote(utf8_lossy(it->path().filename().native()));
    }
    log::info(T, "npm-global bin contents: [{}]", list);
}

}  // namespace

std::expected<void, ProjectError> install_npm_global(const Context& ctx, const fs::path& tools,
                                                     std::string_view package) {
    // Held for the whole install, retry included, so the stale-directory cleanup never runs while
    // another install is writing the same prefix.
    std::lock_guard lock(npm_install_lock());
    log::info(T, "Installing {} globally with bundled npm", package);
    SpawnOptions opts;
    opts.env = npm_env(ctx.paths, tools);
    log::info(T, "npm prefix: {}", path_text(npm_global_dir(tools)));
    // Runs the bundled npm's CLI script with the bundled node binary, and --prefix keeps the
    // global install inside the tools directory.
    opts.argv = {node_binary_path(tools).string(),
                 npm_cli_path(tools).string(),
                 "install",
                 "-g",
                 std::string(package),
                 "--prefix",
                 npm_global_dir(tools).string()};

    auto run = run_capture(opts);
    if (!run) {
        return fail(ProjectError::ProcessError,
                    fmt::format("Failed to run npm install for {}: {}", package, run.error()));
    }
    if (!run->status.success()) {
        log::error(T, "npm install {} stderr: {}", package, out_text(run->err));
        log::error(T, "npm install {} stdout: {}", package, out_text(run->out));
        // Only an ENOTEMPTY failure is retried. Any other npm failure is returned at once with its
        // stderr.
        if (run->err.find("ENOTEMPTY") == std::string::npos) {
            return fail(ProjectError::ProcessError,
                        fmt::format("npm install {} failed: {}", package, out_text(run->err)));
        }
        log::warn(T, "npm ENOTEMPTY detected for {}, cleaning stale dirs and retrying", package);
        clean_stale_npm_dirs(tools);
        // There is a single retry, and a second failure of any kind is final.
        run = run_capture(opts);
        if (!run) {
            return fail(
                ProjectError::ProcessError,
                fmt::format("Failed to run npm install retry for {}: {}", package, run.error()));
        }
        if (!run->status.success()) {
            log::error(T, "npm install {} retry failed: {}", package, out_text(run->err));
            return fail(
                ProjectError::ProcessError,
                fmt::format("npm install {} failed after retry: {}", package, out_text(run->err)));
        }
        log::info(T, "npm install {} succeeded on retry", package);
    }
    log::info(T, "Successfully installed {}: {}", package, trimmed(run->out));
    log_npm_bin_contents(tools);
    return {};
}

// ---- Vendors' install scripts -------------------------------------------------------------

namespace {

// Removes the file at scope exit.
struct TempFile {
    fs::path path;
    ~TempFile() {
        // An empty path leaves nothing to remove, and an unlink error is ignored.
        if (!path.empty()) ::unlink(path.c_str());
    }
};

// Fetches the whole script first (2xx, non-empty), then runs it from a private file with `shell`,
// so a failed download can never pass for a successful install.
std::expected<Output, ProjectError> run_vendor_script(const Context& ctx,
                                                      std::string_view origin_setting,
                                                      const char* shell,
                                                      std::string_view start_error) {
    std::string url = ctx.settings.get(origin_setting) + "/install.sh";
    auto script = download_text(url, kMaxScriptBytes);
    if (!script)
        return fail(ProjectError::NetworkError,
                    fmt::format("Failed to download {}: {}", url, describe(script.error())));
    // A 2xx response with an empty body is refused here, because running an empty script would
    // exit 0 and look like a successful install.
    if (script->empty())
        return fail(ProjectError::NetworkError,
                    fmt::format("Failed to download {}: empty response", url));

    std::string pattern = (ctx.paths.temp_dir() / "zorvik-install-XXXXXX").string();
    // mkostemp replaces the trailing XXXXXX in place, so pattern holds the real file name
    // afterwards. The file is created readable and writable by its owner only.
    int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0)
        return fail(ProjectError::IoError,
                    fmt::format("Failed to create file {}: {}", pattern, os_error(errno)));
    Fd owned(fd);
    // Armed only once the file exists, so every return after this point deletes it.
    TempFile cleanup{pattern};
    if (int err = write_all(owned.get(), *script); err != 0)
        return fail(ProjectError::IoError,
                    fmt::format("Failed to write to file: {}", os_error(err)));
    // The write descriptor is closed before the shell runs, so the shell reads a complete file.
    owned.reset();

    SpawnOptions opts;
    Env env = Env::inherit();
    set_home_env(env, ctx.paths);
    opts.env = std::move(env);
    opts.argv = {shell, pattern};
    // The script's exit status is not judged here; each caller decides how a non-zero exit is
    // reported.
    auto run = run_capture(opts);
    if (!run)
        return fail(ProjectError::ProcessError, fmt::format("{}: {}", start_error, run.error()));
    return std::move(*run);
}

}  // namespace

std::expected<void, ProjectError> install_flyctl(const Context& ctx) {
    fs::path exe = flyctl_binary_path(ctx.paths);
    // An existing flyctl binary is left as it is. Unlike Claude Code, flyctl is never reinstalled
    // by this function.
    if (path_exists(exe)) {
        log::info(T, "flyctl already installed at {}", path_text(exe));
        return {};
    }
    log::info(T, "Installing flyctl via install script");
    auto run = TRY(run_vendor_script(ctx, "FLYCTL_INSTALL_ORIGIN", "sh",
                                     "Failed to run flyctl install script"));
    if (!run.status.success()) {
        log::error(T, "flyctl install stderr: {}", out_text(run.err));
        log::error(T, "flyctl install stdout: {}", out_text(run.out));
        return fail(ProjectError::SetupError,
                    fmt::format("flyctl install script failed: {}", out_text(run.err)));
    }
    log::info(T, "flyctl install output: {}", trimmed(run.out));
    return {};
}

std::expected<void, ProjectError> install_claude_code(const Context& ctx) {
    // Called on every run to install or update. The lock keeps two runs from writing the same home
    // directory at once.
    std::lock_guard lock(claude_install_lock());
    log::info(T, "Installing/updating Claude Code");
    auto run =
        run_vendor_script(ctx, "CLAUDE_INSTALL_ORIGIN", "bash", "Failed to install Claude Code");
    if (!run) return std::unexpected(run.error());
    if (!run->status.success()) {
        log::error(T, "Claude Code install stderr: {}", out_text(run->err));
        log::error(T, "Claude Code install stdout: {}", out_text(run->out));
        return fail(ProjectError::SetupError,
                    fmt::format("Claude Code install failed: {}", out_text(run->err)));
    }
    log::info(T, "Claude Code install output: {}", trimmed(run->out));
    return {};
}

// ---- Verification -------------------------------------------------------------------------

std::expected<void, ProjectError> verify_binary(const fs::path& exe,
                                                const std::vector<std::string>& args,
                                                std::string_view label,
                                                const std::optional<std::string>& path_env) {
    SpawnOptions opts;
    opts.argv.push_back(exe.string());
    opts.argv.insert(opts.argv.end(), args.begin(), args.end());
    // Without path_env, opts.env is left unset. With it, the inherited environment is used with
    // PATH replaced.
    if (path_env) {
        Env env = Env::inherit();
        env.set("PATH", *path_env);
        opts.env = std::move(env);
    }
    auto run = run_capture(opts);
    if (!run) {
        log::error(T, "[SETUP FAIL] {} could not be executed: {}", label, run.error());
        return fail(ProjectError::SetupError,
                    fmt::format("{} could not be executed: {}", label, run.error()));
    }
    // A non-zero exit or a death by signal both count as failure, and exit_text says which one it
    // was.
    if (!run->status.success()) {
        std::string err = trimmed(run->err);
        log::error(T, "[SETUP FAIL] {} exited with {}: {}", label, exit_text(run->status), err);
        return fail(ProjectError::SetupError,
                    fmt::format("{} verification failed: {}", label, err));
    }
    log::info(T, "[SETUP OK] {}: {}", label, trimmed(run->out));
    return {};
}

std::expected<void, ProjectError> verify_npm_tool(const fs::path& tools, std::string_view command,
                                                  std::string_view label) {
    fs::path bin = npm_global_bin_dir(tools) / std::string(command);
    // A plain bin entry is run as a script argument of the bundled node, so it works without node
    // on PATH.
    if (path_exists(bin))
        return verify_binary(node_binary_path(tools), {bin.string(), "--version"}, label);
    fs::path cmd = npm_global_bin_dir(tools) / (std::string(command) + ".cmd");
    // A .cmd shim is run directly, with PATH limited to the node bin directory so the shim can
    // find node.
    if (path_exists(cmd))
        return verify_binary(cmd, {"--version"}, label, build_path_env({node_bin_dir(tools)}));
    log::error(T, "{} not found at {} or {}", label, path_text(bin), path_text(cmd));
    return fail(ProjectError::SetupError,
                fmt::format("{} was not installed. Binary not found.", label));
}

}  // namespace zorvik::setup
