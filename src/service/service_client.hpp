// Access to the zorvik web service: its origin, the session token from auth.json, the request
// form of every endpoint the app calls, and the mapping of failed answers to typed errors.
//
// Each call builds its own request and sends it with its own HTTP client (no shared client),
// bounded in its whole length (kHttpTimeLimit), its silences (kHttpStallSeconds) and the size
// of its answer (kHttpMaxBodyBytes). Ids and slugs are
// percent-encoded into their path segment; an empty one (or a dot segment) is refused before
// anything is sent. A header value with control characters is never sent: the request is left
// failed and the failure surfaces when it is sent.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "types/context.hpp"
#include "types/errors.hpp"
#include "utils/http.hpp"

namespace zorvik {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;
namespace fs = std::filesystem;

// ---- Origin and session file ------------------------------------------------------------------

// The setting "SERVICE_BASE_URL": scheme and host, no path, no trailing slash.
std::string service_base_url(const Settings& settings);
// SERVICE_BASE_URL followed by `path` (which begins with "/").
std::string service_url(const Settings& settings, std::string_view path);

// `auth.json` in the application data directory. Error: why the data directory is unusable
// (callers wrap it as "Failed to get app data dir: {}").
std::expected<fs::path, std::string> auth_file_path(const AppPaths& paths);

// The session token of auth.json: the error text ("Failed to get app data dir: {}",
// "Failed to read auth file: {}", "Failed to parse auth file: {}"), nullopt when there is no
// token (no file, no string member "token"), or the token. No expiry check; read afresh each time.
std::expected<std::optional<std::string>, std::string> read_auth_token(const AppPaths& paths);

// read_auth_token as a typed error: an error text becomes ServerError, no token NotAuthenticated.
std::expected<std::string, WorkspaceError> workspace_auth_token(const AppPaths& paths);
std::expected<std::string, DeployError> deploy_auth_token(const AppPaths& paths);

// ---- Requests ----------------------------------------------------------------------------------

// A request under construction. A non-empty `failure` marks it as failed: sending it then
// fails with that text and nothing goes over the wire.
struct ApiRequest {
    HttpRequest http;
    std::string failure;
};

// `url` must be an absolute http(s) URL; one that is not leaves the request failed.
ApiRequest build_api_request(std::string_view method, std::string url);
// Adds "Authorization: <value>"; a value with CR, LF or other control characters leaves the
// request failed instead.
ApiRequest& set_authorization_header(ApiRequest& request, std::string_view value);
// "Authorization: Bearer <token>".
ApiRequest& set_bearer_token(ApiRequest& request, std::string_view token);
// The body as compact JSON, in the object's own key order, with "Content-Type: application/json".
ApiRequest& set_json_body(ApiRequest& request, const ordered_json& body);

// Sends and collects the whole answer. Error: the client's description of the failure (or
// the request's own failure); the status of an answer is never an error here.
std::expected<HttpResponse, std::string> send_api_request(const ApiRequest& request);

// ---- The endpoints -----------------------------------------------------------------------------
// Every builder gives a ready request (method, URL, headers, body). Those with an id or slug
// refuse an empty one (and "." or "..") with an error text and send nothing.

// The sign-in page, opened in the browser, never fetched: "{base}/auth/desktop-login".
std::string sign_in_page_url(const Settings& settings);

// POST /api/auth/desktop/exchange {"code"}; no Authorization header.
ApiRequest exchange_code_request(const Settings& settings, std::string_view code);

// GET /api/workspaces
ApiRequest list_workspaces_request(const Settings& settings, std::string_view token);

// POST /api/workspaces/{id}/start, POST /api/workspaces/{id}/stop, DELETE /api/workspaces/{id};
// no body.
std::expected<ApiRequest, std::string> start_workspace_request(const Settings& settings,
                                                               std::string_view token,
                                                               std::string_view id);
std::expected<ApiRequest, std::string> stop_workspace_request(const Settings& settings,
                                                              std::string_view token,
                                                              std::string_view id);
std::expected<ApiRequest, std::string> delete_workspace_request(const Settings& settings,
                                                                std::string_view token,
                                                                std::string_view id);

// GET /api/workspaces/by-slug/{slug}/deploy-token
std::expected<ApiRequest, std::string> deploy_token_request(const Settings& settings,
                                                            std::string_view token,
                                                            std::string_view slug);

// POST /api/workspaces {"name", "region", "template"} (in this order).
ApiRequest create_workspace_request(const Settings& settings, std::string_view token,
                                    std::string_view name, std::string_view region,
                                    std::string_view template_name);

// POST /api/workspaces/by-slug/{slug}/register-machine {"machineId"}.
std::expected<ApiRequest, std::string> register_machine_request(const Settings& settings,
                                                                std::string_view token,
                                                                std::string_view slug,
                                                                std::string_view machine_id);

// ---- Failed answers ----------------------------------------------------------------------------

// The body of a failed answer as JSON; a body that is empty or not JSON reads as
// {"error": "Empty response body"}.
json failed_answer_body(const HttpResponse& response);

// 401 NotAuthenticated, 404 NotFound, otherwise ServerError with the body's string "error"
// or "Server error (no details)".
WorkspaceError workspace_error_from_status(std::uint16_t status, json body);

// 401 NotAuthenticated, 409 SlugTaken, otherwise ServerError; the message is the body's
// string "error", else the body itself when it is a string, else "Server error (no details)".
DeployError deploy_error_from_status(std::uint16_t status, json body);

// The status with its standard reason phrase: "500 Internal Server Error"; a status without
// one gives "599 <unknown status code>".
std::string status_line(long status);

// The body of an answer as text, decoded by the charset of its content type (UTF-8 when none
// is named); invalid bytes become U+FFFD.
std::string body_text(const HttpResponse& response);

}  // namespace zorvik
