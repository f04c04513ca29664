/*
 * Installs the toolchain of seven tools under the tools directory and records each verified tool
 * as `true` in a JSON status file, reporting progress as "setup-progress" events. run_setup walks
 * eight numbered steps in order, skips tools already recorded and records each new tool right
 * after it verifies. A failed run therefore resumes at the failing step. SETUP_RUNNING keeps a
 * second run from starting while one is active. check_setup reads the same file, clear_setup
 * forgets recorded tools whose executable has vanished, and update_tools re-runs three installers.
 */
#include "commands/setup.hpp"

#include <sys/utsname.h>

#include <mutex>

#include "commands/registry.hpp"
#include "commands/setup_internal.hpp"
#include "service/tool_paths.hpp"
#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/try.hpp"

namespace zorvik::setup {

using namespace detail;

// Process-wide guard. run_setup sets it with exchange, and ClearRunning resets it on every return
// path.
std::atomic<bool> SETUP_RUNNING{false};

// ---- Status file --------------------------------------------------------------------------

SetupStatus parse_setup_status(std::string_view text) {
    // Any flaw yields an empty status, meaning every tool is unverified: unparsable text, a
    // non-object root, or even one non-boolean value. For example, {"go":true,"node":"yes"} gives
    // empty, so Go is re-checked too.
    auto parsed = parse_json_strict(text, kRecordJsonDepth);
    if (!parsed || !parsed->is_object()) return {};
    SetupStatus status;
    for (const auto& [key, value] : parsed->items()) {
        if (!value.is_boolean()) return {};
        status[key] = value.get<bool>();
    }
    return status;
}

std::string serialize_setup_status(const SetupStatus& status) {
    json doc = json::object();
    for (const auto& [k, v] : status) doc[k] = v;
    // Indented by two spaces; parse_setup_status reads this text back.
    return dump_json(doc, 2);
}

SetupStatus read_setup_status(const fs::path& tools) {
    auto text = read_file(setup_status_path(tools));
    // A missing or unreadable file is treated like an empty status.
    if (!text) return {};
    return parse_setup_status(*text);
}

bool is_tool_verified(const SetupStatus& status, std::string_view key) {
    auto it = status.find(key);
    // A key recorded as false counts exactly like an absent key.
    return it != status.end() && it->second;
}

void mark_tool_installed(const fs::path& tools, const std::string& key, SetupStatus& status) {
    status[key] = true;
    fs::path file = setup_status_path(tools);
    {
        // Takes the same per-path lock clear_setup holds for its read-modify-write, so their
        // rewrites of the file do not interleave.
        std::lock_guard lock(file_lock(file));
        (void)write_file_atomic(file, temp_sibling(file), serialize_setup_status(status));
    }
    log::info(T, "Setup status: marked '{}' as installed", key);
}

void emit_setup_progress(EventSink& events, std::string_view step, int current_step,
                         int total_steps, double progress) {
    // Each step emits progress 0.0 when it starts work and 1.0 when that work is done; skipped
    // steps emit only 1.0.
    json payload = json::object();
    payload["step"] = std::string(step);
    payload["progress"] = progress;
    payload["total_steps"] = total_steps;
    payload["current_step"] = current_step;
    events.emit("setup-progress", payload);
}

// ---- Commands -----------------------------------------------------------------------------

namespace {

struct ClearRunning {
    ~ClearRunning() { SETUP_RUNNING.store(false); }
};

using Step = std::expected<void, ProjectError>;

void skip(const Context& ctx, std::string_view log_line, std::string_view text, int step) {
    log::info(T, "{}", log_line);
    // A skipped step is still reported as complete, so the step count shown to the page advances
    // through every step.
    emit_setup_progress(ctx.events, text, step, kTotalSteps, 1.0);
}

// The archive names depend on the machine; only a step that downloads needs them.
std::expected<ArchiveSpec, ProjectError> spec_for_host(ArchiveTool tool) {
    if (auto arch = current_host_arch()) return archive_spec(tool, *arch);
    // uname is consulted only to name the unsupported machine in the error message.
    utsname u{};
    ::uname(&u);
    return fail(ProjectError::SetupError,
                fmt::format("Unsupported machine architecture: {}", u.machine));
}

// The executable a tool's verification runs; while it is there, the tool stays recorded. Empty
// for a key of no tool this build installs.
fs::path tool_executable(const Context& ctx, const fs::path& tools, std::string_view key) {
    // The two npm keys share the npm global bin directory, each under its own key as file name.
    // Two keys resolve from ctx.paths rather than the tools directory. clear_setup keeps any key
    // that maps to an empty path.
    if (key == "go") return go_binary_path(tools);
    if (key == "node") return node_binary_path(tools);
    if (key == "codex" || key == "gemini") return npm_global_bin_dir(tools) / std::string(key);
    if (key == "flyctl") return flyctl_binary_path(ctx.paths);
    if (key == "ko") return ko_binary_path(tools);
    if (key == "claude") return claude_binary_path(ctx.paths);
    return {};
}

Step archive_step(const Context& ctx, const fs::path& tools, SetupStatus& status, ArchiveTool tool,
                  int step, const char* key, const char* label, std::string_view skip_log,
                  std::string_view skip_text, const char* verify_arg) {
    // Order: a recorded tool is skipped. A binary already present is only verified, not downloaded
    // again. Otherwise the archive is fetched and installed. The tool is recorded only after
    // verification passes. An existing binary that fails verification fails the step without a
    // reinstall.
    if (is_tool_verified(status, key)) {
        skip(ctx, skip_log, skip_text, step);
        return {};
    }
    const fs::path exe = tool_executable(ctx, tools, key);
    if (path_exists(exe)) {
        log::info(T, "{} binary exists, verifying...", label);
    } else {
        // ko's directory is made here because run_steps creates only go, node, npm-global and
        // gopath.
        if (tool == ArchiveTool::Ko) {
            std::error_code ec;
            fs::create_directories(ko_dir(tools), ec);
            if (ec)
                return fail(ProjectError::IoError,
                            fmt::format("Failed to create ko directory: {}", ec_reason(ec)));
        }
        auto spec = TRY(spec_for_host(tool));
        if (auto installed = install_archive_tool(ctx, tools, spec); !installed) return installed;
    }
    if (auto verified = verify_binary(exe, {verify_arg}, label); !verified) return verified;
    mark_tool_installed(tools, key, status);
    return {};
}

Step npm_step(const Context& ctx, const fs::path& tools, SetupStatus& status, int step,
              const char* key, const char* package, const char* label, std::string_view work,
              std::string_view skip_log, std::string_view skip_text) {
    // Unlike archive_step, an unrecorded npm tool is always installed, even if its binary is
    // already on disk.
    if (is_tool_verified(status, key)) {
        skip(ctx, skip_log, skip_text, step);
        return {};
    }
    emit_setup_progress(ctx.events, work, step, kTotalSteps, 0.0);
    if (auto installed = install_npm_global(ctx, tools, package); !installed) return installed;
    emit_setup_progress(ctx.events, work, step, kTotalSteps, 1.0);
    if (auto verified = verify_npm_tool(tools, key, label); !verified) return verified;
    mark_tool_installed(tools, key, status);
    return {};
}

Step script_step(const Context& ctx, const fs::path& tools, SetupStatus& status, int step,
                 const char* key, std::string_view work, std::string_view skip_log,
                 std::string_view skip_text, Step (*install)(const Context&),
                 const char* verify_arg, const char* label) {
    // The installer is passed in as a function. As with npm_step, nothing checks for an existing
    // binary before installing.
    if (is_tool_verified(status, key)) {
        skip(ctx, skip_log, skip_text, step);
        return {};
    }
    emit_setup_progress(ctx.events, work, step, kTotalSteps, 0.0);
    if (auto installed = install(ctx); !installed) return installed;
    emit_setup_progress(ctx.events, work, step, kTotalSteps, 1.0);
    if (auto verified = verify_binary(tool_executable(ctx, tools, key), {verify_arg}, label);
        !verified)
        return verified;
    mark_tool_installed(tools, key, status);
    return {};
}

Step run_steps(const Context& ctx, const fs::path& tools) {
    // Read once and updated in place by each step, so every write of the file carries all tools
    // recorded so far in this run.
    SetupStatus status = read_setup_status(tools);

    emit_setup_progress(ctx.events, "Creating directories", 1, kTotalSteps, 0.0);
    // The data directory is private; a failure shows in the creations below.
    (void)create_private_dirs(tools.parent_path());
    for (const char* name : {"go", "node", "npm-global", "gopath"}) {
        std::error_code ec;
        fs::create_directories(tools / name, ec);
        if (ec)
            return fail(ProjectError::IoError,
                        fmt::format("Failed to create {} directory: {}", name, ec_reason(ec)));
    }
    emit_setup_progress(ctx.events, "Creating directories", 1, kTotalSteps, 1.0);

    // Steps run strictly in order and the first failure returns at once; later tools are not
    // attempted. Numbers 2 to 8 follow "Creating directories" at 1.
    if (auto r = archive_step(ctx, tools, status, ArchiveTool::Go, 2, "go", "Go",
                              "Go already verified, skipping", "Go already installed", "version");
        !r)
        return r;
    if (auto r = archive_step(ctx, tools, status, ArchiveTool::Node, 3, "node", "Node.js",
                              "Node.js already verified, skipping", "Node.js already installed",
                              "--version");
        !r)
        return r;
    if (auto r = npm_step(ctx, tools, status, 4, "codex", "@openai/codex", "Codex",
                          "Installing Codex CLI", "Codex already verified, skipping",
                          "Codex already installed");
        !r)
        return r;
    if (auto r = npm_step(ctx, tools, status, 5, "gemini", "@google/gemini-cli", "Gemini CLI",
                          "Installing Gemini CLI", "Gemini already verified, skipping",
                          "Gemini already installed");
        !r)
        return r;
    if (auto r = script_step(ctx, tools, status, 6, "flyctl", "Installing flyctl",
                             "flyctl already verified, skipping", "flyctl already installed",
                             install_flyctl, "version", "flyctl");
        !r)
        return r;
    if (auto r = archive_step(ctx, tools, status, ArchiveTool::Ko, 7, "ko", "ko",
                              "ko already verified, skipping", "ko already installed", "version");
        !r)
        return r;
    if (auto r =
            script_step(ctx, tools, status, 8, "claude", "Installing Claude Code",
                        "Claude Code already verified, skipping", "Claude Code already installed",
                        install_claude_code, "--version", "Claude Code");
        !r)
        return r;
    return {};
}

}  // namespace

std::expected<void, ProjectError> run_setup(const Context& ctx) {
    // A duplicate call returns success at once without waiting, so its caller cannot tell that
    // setup is still in progress.
    if (SETUP_RUNNING.exchange(true)) {
        log::warn(T, "run_setup: already running, skipping duplicate invocation");
        return {};
    }
    ClearRunning clear;
    // A failure to resolve the tools directory returns before any step runs or any event is
    // emitted.
    auto tools = tools_dir(ctx.paths);
    if (!tools) return std::unexpected(tools.error());
    if (auto done = run_steps(ctx, *tools); !done) return done;
    log::info(T, "Toolchain setup complete \u2014 all tools verified");
    return {};
}

std::expected<bool, ProjectError> check_setup(const Context& ctx) {
    auto tools = TRY(tools_dir(ctx.paths));
    SetupStatus status = read_setup_status(tools);
    // True only when all seven keys are recorded true. Executables are not checked here, and extra
    // keys in the file are ignored.
    for (const char* key : {"go", "node", "codex", "gemini", "flyctl", "ko", "claude"}) {
        if (!is_tool_verified(status, key)) return false;
    }
    return true;
}

std::expected<void, ProjectError> clear_setup(const Context& ctx) {
    auto tools = TRY(tools_dir(ctx.paths));
    fs::path file = setup_status_path(tools);
    // The lock spans the read and the rewrite so a concurrent mark_tool_installed cannot be
    // overwritten between them.
    std::lock_guard lock(file_lock(file));
    SetupStatus status = read_setup_status(tools);
    // Only what is gone is forgotten: the next run installs exactly that, so a run that cannot
    // reach the publishers loses nothing that still works.
    auto gone = std::erase_if(status, [&](const auto& entry) {
        auto exe = tool_executable(ctx, tools, entry.first);
        // Only entries that are true, belong to a known tool and whose executable is missing are
        // removed. Given {"go":true,"ko":false,"x":true} with the Go binary deleted, the file
        // becomes {"ko":false,"x":true}.
        if (!entry.second || exe.empty() || path_exists(exe)) return false;
        log::info(T, "Setup status: forgot '{}', its executable is gone", entry.first);
        return true;
    });
    // The file is rewritten only when something was removed.
    if (gone > 0) (void)write_file_atomic(file, temp_sibling(file), serialize_setup_status(status));
    return {};
}

std::expected<std::string, ProjectError> get_tools_dir(const Context& ctx) {
    auto tools = TRY(tools_dir(ctx.paths));
    return path_text(tools);
}

std::expected<void, ProjectError> update_tools(const Context& ctx) {
    auto tools = TRY(tools_dir(ctx.paths));
    log::info(T, "Checking for codex update...");
    // Each installer failure is logged and passed over, so the command always succeeds; the status
    // file is not touched.
    if (auto r = install_npm_global(ctx, tools, "@openai/codex"); !r) {
        log::warn(T, "Codex update failed (non-fatal): {}", r.error().display());
    }
    log::info(T, "Checking for gemini update...");
    if (auto r = install_npm_global(ctx, tools, "@google/gemini-cli"); !r) {
        log::warn(T, "Gemini update failed (non-fatal): {}", r.error().display());
    }
    log::info(T, "Checking for Claude Code update...");
    if (auto r = install_claude_code(ctx); !r) {
        log::warn(T, "Claude Code update failed (non-fatal): {}", r.error().display());
    }
    log::info(T, "Tool update check complete");
    return {};
}

}  // namespace zorvik::setup

namespace zorvik {

void register_setup_commands(Dispatcher& d) {
    // Every command here ignores its arguments; each dispatch name equals the function it calls.
    d.bind("run_setup",
           [](const Context& ctx, const Args&) { return to_reply(setup::run_setup(ctx)); });
    d.bind("check_setup",
           [](const Context& ctx, const Args&) { return to_reply(setup::check_setup(ctx)); });
    d.bind("clear_setup",
           [](const Context& ctx, const Args&) { return to_reply(setup::clear_setup(ctx)); });
    d.bind("update_tools",
           [](const Context& ctx, const Args&) { return to_reply(setup::update_tools(ctx)); });
    d.bind("get_tools_dir",
           [](const Context& ctx, const Args&) { return to_reply(setup::get_tools_dir(ctx)); });
}

}  // namespace zorvik
