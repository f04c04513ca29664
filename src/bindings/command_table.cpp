/*
 * Holds the fixed tables of commands and events, and the lookups over them. Each CommandSpec
 * points, through a span, at one of the constexpr argument arrays below, and several commands
 * share an array. command_table and event_table expose the static arrays as they are. find_command
 * and find_event scan them in order and return the first match. Every argument's `key` is the
 * camel_case form of its `name`, so the snake_case body names and the camelCase JSON keys stay in
 * step.
 */
#include "bindings/command_table.hpp"

#include <array>
#include <string>

namespace zorvik {

namespace {

using A = ArgSpec;
using T = ArgType;

// Argument lists have static storage, so the spans that CommandSpec entries keep to them stay
// valid for the whole program. The ArgType of each entry decides how check_arg validates the JSON
// value under `key`.
constexpr std::array<A, 1> kCode{{{"code", "code", T::Text}}};
// The order here is the order in which check_args tests the keys, so the first failing key in this
// order is the one reported.
constexpr std::array<A, 4> kSendChat{{{"session_id", "sessionId", T::Text},
                                      {"message", "message", T::Text},
                                      {"working_dir", "workingDir", T::Text},
                                      {"is_first_turn", "isFirstTurn", T::Bool}}};
// Shared by send_chat-style commands that only need the session, such as abort_chat; a change here
// changes every command that points at it.
constexpr std::array<A, 1> kSessionId{{{"session_id", "sessionId", T::Text}}};
// Used by both deploy_project and remove_managed_deploy, so both accept exactly the same keys.
constexpr std::array<A, 2> kProjectSlug{
    {{"project_id", "projectId", T::Text}, {"slug", "slug", T::Text}}};
// Used by deploy_project_byof and remove_byof_deploy.
constexpr std::array<A, 2> kProjectApp{
    {{"project_id", "projectId", T::Text}, {"app_name", "appName", T::Text}}};
constexpr std::array<A, 1> kJobId{{{"job_id", "jobId", T::Text}}};
// Checked as an object whose `theme` is a string, with optional `language`,
// `last_active_project_id` and `onboarding_completed`; other keys pass unchecked.
constexpr std::array<A, 1> kPreferences{{{"preferences", "preferences", T::Preferences}}};
// `body` is OptText, the only type that may be left out: a call with just {"title": "x"} passes
// the check.
constexpr std::array<A, 2> kNotification{
    {{"title", "title", T::Text}, {"body", "body", T::OptText}}};
// `data` is Json, so null is accepted, but the "data" key itself must still be present.
constexpr std::array<A, 2> kSaveEmergency{
    {{"filename", "filename", T::Text}, {"data", "data", T::Json}}};
constexpr std::array<A, 1> kFilename{{{"filename", "filename", T::Text}}};
// `template` must be a string among the agent template names, or the check fails.
constexpr std::array<A, 2> kCreateProject{
    {{"name", "name", T::Text}, {"template", "template", T::AgentTemplate}}};
// The single "id" argument shared by delete_project, the Go server commands and the workspace
// commands.
constexpr std::array<A, 1> kId{{{"id", "id", T::Text}}};
constexpr std::array<A, 2> kExport{{{"id", "id", T::Text}, {"save_path", "savePath", T::Text}}};
// `rows` and `cols` are U16, so they must be JSON integers from 0 to 65535; 24.0 fails because
// floats are refused.
constexpr std::array<A, 4> kCreatePty{{{"project_id", "projectId", T::Text},
                                       {"project_path", "projectPath", T::Text},
                                       {"rows", "rows", T::U16},
                                       {"cols", "cols", T::U16}}};
// `data` must be a string that decodes as standard Base64.
constexpr std::array<A, 2> kWritePty{{{"pty_id", "ptyId", T::Text}, {"data", "data", T::Bytes}}};
constexpr std::array<A, 3> kResizePty{
    {{"pty_id", "ptyId", T::Text}, {"rows", "rows", T::U16}, {"cols", "cols", T::U16}}};
constexpr std::array<A, 1> kPtyId{{{"pty_id", "ptyId", T::Text}}};

// The empty argument list: for these commands check_args only requires the arguments to be an
// object or null.
constexpr std::span<const A> none{};
// AtOnce bodies answer on the caller's thread inside Dispatcher::invoke; Task bodies are submitted
// to the task pool.
constexpr RunMode now = RunMode::AtOnce;
constexpr RunMode task = RunMode::Task;

// Fields in order: name, binding file, run mode, argument list, result type, error type,
// documentation. Each doc line starts with a space and lines are joined by "\n". quit_app alone
// leaves result and error empty. find_command returns the first entry with a given name, so names
// must stay distinct.
const std::array<CommandSpec, 41> kCommands{{
    {"quit_app", "app.cpp", now, none, "", "",
     " Performs graceful shutdown: cleans up all child processes and exits.\n"
     " Called from the frontend after the user confirms the quit dialog."},
    {"auth_sign_in", "auth.cpp", now, none, "nothing", "AuthError",
     " Opens the browser to the zorvik desktop sign-in page."},
    {"auth_exchange_code", "auth.cpp", task, kCode, "AuthState", "AuthError",
     " Exchanges a one-time auth code for a session token."},
    {"auth_get_session", "auth.cpp", now, none, "nullable<AuthState>", "AuthError",
     " Loads the saved auth session from disk. Returns None if not signed in or token expired."},
    {"auth_sign_out", "auth.cpp", now, none, "nothing", "AuthError",
     " Signs out by deleting the auth.json file."},
    {"send_chat_message", "chat.cpp", task, kSendChat, "nothing", "ChatError",
     " Sends a chat message by spawning `claude -p` with stream-json output.\n"
     " Emits NDJSON lines as `chat-event-{session_id}` events and a final\n"
     " `chat-done-{session_id}` event when the process exits."},
    {"abort_chat", "chat.cpp", task, kSessionId, "nothing", "ChatError",
     " Aborts a running chat session by killing the claude process."},
    {"check_claude_auth", "chat.cpp", task, none, "boolean", "ChatError",
     " Checks if the Claude CLI is installed and accessible."},
    {"fly_auth_status", "deploy_commands.cpp", task, none, "boolean", "DeployError",
     " Checks if the user is authenticated with Fly.io via flyctl."},
    {"fly_auth_login", "deploy_commands.cpp", task, none, "boolean", "DeployError",
     " Opens the Fly.io login flow in the user's browser via flyctl."},
    {"deploy_project", "deploy_commands.cpp", task, kProjectSlug, "DeployStartResult",
     "DeployError",
     " Deploys a local project to the zorvik service using ko (build + push) and flyctl deploy.\n"
     "\n"
     " Flow:\n"
     " 1. If project is already linked (has deployed_slug), fetch deploy token only.\n"
     "    Otherwise, create workspace via API (creates Fly app + volume, no machine).\n"
     " 2. Ensure .ko.yaml and fly.toml exist in project.\n"
     " 3. Set up Fly registry auth, spawn `ko build && flyctl deploy --image` in background.\n"
     "    flyctl deploy auto-creates a machine on first deploy, updates on re-deploy.\n"
     " 4. On success, register machine ID with server (first deploy only).\n"
     " 5. Return immediately with a job_id for tracking via events."},
    {"deploy_project_byof", "deploy_commands.cpp", task, kProjectApp, "DeployStartResult",
     "DeployError",
     " Deploys a local project to the user's own Fly.io account (BYOF — Bring Your Own Fly).\n"
     " Flow:\n"
     " 1. Verify flyctl auth (user must have run `fly auth login`).\n"
     " 2. Create Fly app if first deploy, reuse if already linked.\n"
     " 3. Build with ko, deploy with flyctl using user's own Fly auth."},
    {"cancel_deploy", "deploy_jobs.cpp", task, kJobId, "nothing", "DeployError",
     " Cancels a running deploy job by killing the process."},
    {"remove_byof_deploy", "deploy_commands.cpp", task, kProjectApp, "nothing", "DeployError",
     " Removes a BYOF deployment by destroying the Fly app and clearing deployed_slug."},
    {"remove_managed_deploy", "workspaces.cpp", task, kProjectSlug, "nothing", "DeployError",
     " Removes a managed deployment by deleting the workspace via the zorvik API and clearing "
     "deployed_slug."},
    {"load_preferences", "preferences.cpp", task, none, "AppPreferences", "text",
     " Loads user preferences from disk.\n"
     " Returns default preferences if the file doesn't exist."},
    {"save_preferences", "preferences.cpp", task, kPreferences, "nothing", "text",
     " Saves user preferences to disk.\n"
     " Uses atomic write (temp file + rename) to prevent corruption."},
    {"send_native_notification", "notifications.cpp", task, kNotification, "nothing", "text",
     " Sends a native system notification.\n"
     " On mobile platforms, returns an error as notifications are not yet supported."},
    {"save_emergency_data", "recovery.cpp", task, kSaveEmergency, "nothing", "RecoveryError",
     " Saves emergency data to a JSON file for later recovery.\n"
     " Validates filename and enforces a 10MB size limit."},
    {"load_emergency_data", "recovery.cpp", task, kFilename, "json", "RecoveryError",
     " Loads emergency data from a previously saved JSON file.\n"
     " Returns FileNotFound if the file doesn't exist."},
    {"cleanup_old_recovery_files", "recovery.cpp", task, none, "u32", "RecoveryError",
     " Removes recovery files older than 7 days.\n"
     " Returns the count of removed files."},
    {"check_setup", "setup.cpp", task, none, "boolean", "ProjectError",
     " Checks if the toolchain setup is complete (all tools verified)."},
    {"clear_setup", "setup.cpp", task, none, "nothing", "ProjectError",
     " Forgets the tools whose executables are gone, so the next setup run installs them again."},
    {"run_setup", "setup.cpp", task, none, "nothing", "ProjectError",
     " Downloads and installs all required tools (Go, Node.js, CLI tools).\n"
     " Skips tools already verified in setup-status.json."},
    {"update_tools", "setup.cpp", task, none, "nothing", "ProjectError",
     " Silently updates npm-installed CLI tools and Claude Code on every startup.\n"
     " Runs `npm install -g` (npm skips if already latest) and re-runs the Claude install script."},
    {"get_tools_dir", "setup.cpp", task, none, "text", "ProjectError",
     " Returns the tools directory path."},
    {"list_projects", "projects.cpp", task, none, "list<Project>", "ProjectError",
     " Lists all projects."},
    {"create_project", "projects_create.cpp", task, kCreateProject, "Project", "ProjectError",
     " Creates a new project from the Go template."},
    {"delete_project", "projects.cpp", task, kId, "nothing", "ProjectError",
     " Deletes a project by ID."},
    {"start_go_server", "projects_go_server.cpp", task, kId, "StartServerResult", "ProjectError",
     " Starts the Go server for a project."},
    {"stop_go_server", "projects_go_server.cpp", task, kId, "nothing", "ProjectError",
     " Stops the Go server for a project."},
    {"cleanup_orphan_projects", "projects.cpp", task, none, "list<text>", "ProjectError",
     " Removes orphan project directories that exist on disk but are not tracked in "
     "projects.json.\n"
     " Returns the list of directory names that were removed."},
    {"export_project", "projects.cpp", task, kExport, "nothing", "ProjectError",
     " Exports a project as a .zip archive using `git archive`.\n"
     " The `save_path` is the full file path chosen by the user via a save dialog."},
    {"create_pty", "terminal.cpp", task, kCreatePty, "text", "ProjectError",
     " Creates a new PTY session for a project."},
    {"write_pty", "terminal.cpp", task, kWritePty, "nothing", "ProjectError",
     " Writes data to a PTY session. `data` is the bytes in standard Base64."},
    {"resize_pty", "terminal.cpp", task, kResizePty, "nothing", "ProjectError",
     " Resizes a PTY session."},
    {"close_pty", "terminal.cpp", task, kPtyId, "nothing", "ProjectError",
     " Closes a PTY session, killing the child process and its entire process group."},
    {"list_workspaces", "workspaces.cpp", task, none, "list<Workspace>", "WorkspaceError",
     " Lists all cloud workspaces for the authenticated user."},
    {"start_workspace", "workspaces.cpp", task, kId, "nothing", "WorkspaceError",
     " Starts a cloud workspace."},
    {"stop_workspace", "workspaces.cpp", task, kId, "nothing", "WorkspaceError",
     " Stops a cloud workspace."},
    {"delete_workspace", "workspaces.cpp", task, kId, "nothing", "WorkspaceError",
     " Deletes a cloud workspace."},
}};

// Entries with an empty key are single names matched exactly. Entries with a key are families
// whose name is a prefix followed by a session id. Fields: name, key, listener helper, payload
// type, documentation. find_event returns the first entry that matches.
const std::array<EventSpec, 15> kEvents{{
    {"setup-progress", "", "onSetupProgress", "SetupProgress",
     " Progress of the toolchain setup run."},
    {"pty-output-", "ptyId", "onPtyOutput", "bytes",
     " Output of a terminal session: the bytes read, in order, complete, in events of at most\n"
     " 64 KiB. The core reads on once the handler returns, or once the promise it returns "
     "settles."},
    {"chat-event-", "sessionId", "onChatEvent", "ChatLine",
     " One JSON line of the agent's standard output during a chat turn."},
    {"chat-error-", "sessionId", "onChatError", "ChatLine",
     " One line of the agent's standard error during a chat turn."},
    {"chat-done-", "sessionId", "onChatDone", "ChatDone", " A chat turn's agent has exited."},
    {"live-reload-off", "", "onLiveReloadOff", "LiveReloadOff",
     " A project's server runs without live reload: saved changes show only after a restart."},
    {"deploy-log", "", "onDeployLog", "DeployLogLine", " One log line of a deploy job."},
    {"deploy-status", "", "onDeployStatus", "DeployStatusUpdate", " A deploy job's state changed."},
    {"deep-link-received", "", "onDeepLinkReceived", "text", " A zorvik:// link reached the app."},
    {"confirm-quit", "", "onConfirmQuit", "nothing",
     " The user asked to quit: the page confirms and calls quit_app."},
    {"deep-link://new-url", "", "onOpenUrl", "list<text>",
     " The deep-link facility's URL event: the links that reached the running app."},
    {"window://focus-changed", "", "onWindowFocusChanged", "boolean",
     " The window gained or lost the keyboard focus; sent only while the page listens."},
    {"window://state-changed", "", "onWindowStateChanged", "nothing",
     " The window was maximized, restored, or went in or out of full screen; sent only while\n"
     " the page listens."},
    {"window://shortcut", "", "onWindowShortcut", "WindowShortcut",
     " A window shortcut the shell matched ahead of the page; sent only while the page listens."},
    {"log://log", "", "onLogRecord", "LogRecord",
     " A record of the app's log; sent only while the page listens."},
}};

}  // namespace

// A view over the static array, valid for the life of the program.
std::span<const CommandSpec> command_table() { return kCommands; }

// A view over the static event array, valid for the life of the program.
std::span<const EventSpec> event_table() { return kEvents; }

// A family needs at least one character after its prefix: "pty-output-7f" matches "pty-output-",
// while "pty-output-" alone does not and yields nullptr. A single name needs exact equality, so
// "confirm-quit-x" yields nullptr.
const EventSpec* find_event(std::string_view emitted) {
    for (const auto& e : kEvents) {
        if (e.key.empty() ? emitted == e.name
                          : emitted.size() > e.name.size() && emitted.starts_with(e.name)) {
            return &e;
        }
    }
    return nullptr;
}

// A linear, case-sensitive scan over the 41 entries; an unknown name returns nullptr. The
// dispatcher treats nullptr as "not a command".
const CommandSpec* find_command(std::string_view name) {
    for (const auto& c : kCommands) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// Every underscore is dropped and makes the next character upper case if it is an ASCII lower-case
// letter. For example, "save_path" becomes "savePath", "a__b" becomes "aB", "x_1" becomes "x1",
// "_a" becomes "A", and a trailing underscore simply vanishes.
std::string camel_case(std::string_view snake) {
    std::string out;
    out.reserve(snake.size());
    // Set by an underscore; it stays set across further underscores until a character that is not
    // an underscore arrives.
    bool raise = false;
    for (char c : snake) {
        if (c == '_') {
            raise = true;
            continue;
        }
        // Only 'a' to 'z' are raised, by shifting by the distance between the two alphabets.
        // Digits, capitals and other bytes pass through unchanged.
        out.push_back(raise && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        // Cleared after any character that is not an underscore, so only the first character after
        // an underscore is affected.
        raise = false;
    }
    return out;
}

}  // namespace zorvik
