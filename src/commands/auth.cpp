/*
 * Implements the sign-in commands: opening the service's sign-in page through a replaceable URL
 * opener, exchanging the returned code for a session stored in the auth file, reading that session
 * back, and signing out. The opener is kept in one process-wide slot behind its own mutex. The
 * exchange, the session read and the sign-out all hold the same per-path `file_lock`, so at any
 * moment the file belongs to only one of them. `register_auth_commands` binds the four commands;
 * only sign-in answers later, through its responder, once the opener reports.
 */
#include "commands/auth.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>
#include <system_error>

#include "commands/registry.hpp"
#include "service/service_client.hpp"
#include "types/auth.hpp"
#include "utils/fs_util.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kAuthLog = "zorvik_lib::commands::auth";

// A function-local static, so the mutex exists on first use whatever the order of static
// initialisation; it guards only the opener slot.
std::mutex& opener_mutex() {
    static std::mutex mu;
    return mu;
}

UrlOpener& opener_slot() {
    static UrlOpener opener;
    return opener;
}

// The opener is copied under the lock and called outside it, so a slow launch never blocks
// `set_url_opener`, and a replacement during a launch leaves that launch alone. `done` is answered
// exactly once: here when no opener is set, otherwise by the opener.
void open_url(const std::string& url, OpenDone done) {
    UrlOpener opener;
    {
        std::lock_guard lock(opener_mutex());
        opener = opener_slot();
    }
    if (!opener) return done(std::unexpected(std::string("no desktop to hand it to")));
    opener(url, std::move(done));
}

// A failure to locate the app data directory becomes an IoError carrying the path lookup's own
// text.
std::expected<fs::path, AuthError> auth_path(const Context& ctx) {
    auto path = auth_file_path(ctx.paths);
    if (!path)
        return std::unexpected(
            AuthError(AuthError::IoError, "Failed to get app data dir: " + path.error()));
    return std::move(*path);
}

// True only when the status query reports no error; a path that does not exist, or cannot be
// examined, counts as absent.
bool file_present(const fs::path& path) {
    std::error_code ec;
    (void)fs::status(path, ec);
    return !ec;
}

// Answers once the opener has reported: a browser that cannot be launched is told to the
// person, not taken for a page that opened.
void auth_sign_in(const Context& ctx, Responder respond) {
    // The responder moves into the callback, which may run on any thread, after this function has
    // returned.
    open_url(sign_in_page_url(ctx.settings),
             [respond = std::move(respond)](std::expected<void, std::string> opened) {
                 if (opened) return respond(ReplyValue());
                 respond(std::unexpected(error_json(
                     AuthError(AuthError::IoError, "Failed to open browser: " + opened.error()))));
             });
}

std::expected<AuthState, AuthError> auth_exchange_code(const Context& ctx,
                                                       const std::string& code) {
    // Failures map to three cases: no answer at all is a NetworkError, and a non-success status
    // (with its body) or an unparsable body is ExchangeFailed. Nothing is written until the answer
    // has parsed, so a bad answer leaves any earlier session file as it was.
    auto response = send_api_request(exchange_code_request(ctx.settings, code));
    if (!response) {
        return std::unexpected(
            AuthError(AuthError::NetworkError, "Failed to exchange code: " + response.error()));
    }
    if (!response->success()) {
        return std::unexpected(
            AuthError(AuthError::ExchangeFailed,
                      fmt::format("Server returned {}: {}", status_line(response->status),
                                  body_text(*response))));
    }
    auto state = parse_auth_state(response->body);
    if (!state) {
        return std::unexpected(
            AuthError(AuthError::ExchangeFailed, "Failed to parse response: " + state.error()));
    }
    auto path = TRY(auth_path(ctx));
    if (auto dirs = create_private_dirs(path.parent_path()); !dirs) {
        return std::unexpected(
            AuthError(AuthError::IoError, "Failed to create directory: " + dirs.error()));
    }
    const std::string text = serialize_auth_state(*state);
    {
        // A unique temporary file and a rename: concurrent exchanges never share a temporary
        // file, and a reader sees the old session or the new one, never half a file.
        std::lock_guard lock(file_lock(path));
        auto written = write_file_atomic_unique(path, text, 0600);
        if (!written) {
            // A leftover temporary file is only logged; the answer carries the write failure
            // itself.
            if (!written.error().cleanup_failure.empty()) {
                log::warn(kAuthLog, "Failed to remove temp file after rename failure: {}",
                          written.error().cleanup_failure);
            }
            return std::unexpected(AuthError(
                AuthError::IoError, "Failed to write auth file: " + written.error().reason));
        }
    }
    // The email is escaped so that control characters from the service cannot forge log lines.
    log::info(kAuthLog, "Auth: signed in as {}", log::escape_control(state->user.email));
    return std::move(*state);
}

std::expected<std::optional<AuthState>, AuthError> auth_get_session(const Context& ctx) {
    auto path = TRY(auth_path(ctx));
    // Held from the read to a deletion, so an expired session is never deleted after a
    // concurrent exchange has replaced it with a fresh one.
    std::lock_guard lock(file_lock(path));
    // No file means signed out, which is an empty optional and not an error.
    if (!file_present(path)) return std::optional<AuthState>{};
    auto text = read_utf8_file(path);
    if (!text)
        return std::unexpected(
            AuthError(AuthError::IoError, "Failed to read auth file: " + text.error()));
    auto state = parse_auth_state(*text);
    if (!state)
        return std::unexpected(
            AuthError(AuthError::IoError, "Failed to parse auth file: " + state.error()));
    // An `expires_at` that does not parse keeps the session; only a parsed time earlier than the
    // context clock clears it.
    auto expiry = parse_rfc3339(state->expires_at);
    if (expiry && *expiry < ctx.clock.now()) {
        log::info(kAuthLog, "Auth: session expired, clearing");
        std::error_code ec;
        fs::remove(path, ec);  // a failure to delete still answers signed out
        return std::optional<AuthState>{};
    }
    return std::optional<AuthState>(std::move(*state));
}

std::expected<void, AuthError> auth_sign_out(const Context& ctx) {
    auto path = TRY(auth_path(ctx));
    {
        std::lock_guard lock(file_lock(path));
        // Signing out with no auth file is still a success.
        if (file_present(path)) {
            std::error_code ec;
            fs::remove(path, ec);
            if (ec) {
                return std::unexpected(AuthError(
                    AuthError::IoError, "Failed to delete auth file: " + os_error(ec.value())));
            }
        }
    }
    log::info(kAuthLog, "Auth: signed out");
    return {};
}

}  // namespace

void set_url_opener(UrlOpener opener) {
    std::lock_guard lock(opener_mutex());
    opener_slot() = std::move(opener);
}

void register_auth_commands(Dispatcher& d) {
    // Bound split because its answer arrives later, through `respond`, once the opener reports.
    d.bind_split("auth_sign_in", [](const Context& ctx, const Args&, TaskPool&, Responder respond) {
        auth_sign_in(ctx, std::move(respond));
    });
    d.bind("auth_exchange_code", [](const Context& ctx, const Args& args) {
        return to_reply(auth_exchange_code(ctx, args.text("code")));
    });
    d.bind("auth_get_session", [](const Context& ctx, const Args&) -> Reply {
        auto session = auth_get_session(ctx);
        if (!session) return std::unexpected(error_json(session.error()));
        // A signed-out state is answered as JSON null rather than as an error.
        return *session ? json(**session) : json(nullptr);
    });
    d.bind("auth_sign_out",
           [](const Context& ctx, const Args&) { return to_reply(auth_sign_out(ctx)); });
}

}  // namespace zorvik
