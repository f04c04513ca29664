/*
 * Builds requests for the service's endpoints, sends them, and turns failed answers into typed
 * errors or readable text. Each builder starts from service_request, which validates the URL
 * through libcurl and applies the optional limits from settings, then adds a bearer header and a
 * JSON body as needed. Problems found while building are stored in ApiRequest::failure rather than
 * returned, so send_api_request is where they first surface. Member endpoints go through
 * member_request, which checks and percent-encodes the id or slug first and returns an error
 * before any request exists. The session token is read from auth.json on every call, with no
 * caching.
 */
#include "service/service_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <system_error>

#include "utils/fs_util.hpp"
#include "utils/json_util.hpp"
#include "utils/log.hpp"
#include "utils/text.hpp"
#include "utils/try.hpp"

namespace zorvik {

namespace {

constexpr std::string_view kNoDetails = "Server error (no details)";

// Lets unique_ptr release a libcurl URL handle, so each early return in url_parses frees it.
struct CurlUrlDeleter {
    void operator()(CURLU* u) const { curl_url_cleanup(u); }
};

// Absolute URL with an http(s) scheme and a host, as libcurl reads it.
bool url_parses(const std::string& url) {
    // A null handle means libcurl could not allocate one, and the URL is treated as not parsing.
    std::unique_ptr<CURLU, CurlUrlDeleter> handle(curl_url());
    if (!handle) return false;
    // Flags 0 means libcurl accepts only an absolute URL with a scheme, so a relative path fails
    // here.
    if (curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_SCHEME, &scheme, 0) != CURLUE_OK) return false;
    std::string s(scheme);
    curl_free(scheme);
    char* host = nullptr;
    if (curl_url_get(handle.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK) return false;
    // Both null and an empty host count as no host.
    bool has_host = host && *host;
    curl_free(host);
    return has_host && (s == "http" || s == "https");
}

// "/api/workspaces/{segment}{suffix}" with the segment percent-encoded. An empty segment
// would address the collection instead of one member, and "." or ".." are resolved away by
// the client, so all three are refused.
std::expected<std::string, std::string> member_path(std::string_view prefix, std::string_view what,
                                                    std::string_view segment,
                                                    std::string_view suffix) {
    // For example, segment "a b" with prefix "/api/workspaces" and suffix "/start" gives
    // "/api/workspaces/a%20b/start", while an empty segment fails with "Empty workspace id".
    if (segment.empty()) return std::unexpected(fmt::format("Empty {}", what));
    if (segment == "." || segment == "..")
        return std::unexpected(fmt::format("Invalid {}: {}", what, segment));
    return fmt::format("{}/{}{}", prefix, percent_encode_segment(segment), suffix);
}

// A request to the service, bounded by the settings "SERVICE_CALL_TIME_LIMIT_MS" and
// "SERVICE_ANSWER_MAX_BYTES" when they are set (tests shorten them), else by the client's own.
ApiRequest service_request(const Settings& settings, std::string_view method,
                           std::string_view path) {
    ApiRequest req = build_api_request(method, service_url(settings, path));
    // Only a positive value overrides the time limit, so 0 keeps the client's default. A byte
    // limit of 0 is applied as given.
    if (auto ms = parse_u32(settings.get("SERVICE_CALL_TIME_LIMIT_MS")); ms && *ms > 0)
        req.http.time_limit = std::chrono::milliseconds(*ms);
    if (auto bytes = parse_u32(settings.get("SERVICE_ANSWER_MAX_BYTES")))
        req.http.max_body_bytes = *bytes;
    return req;
}

std::expected<ApiRequest, std::string> member_request(
    const Settings& settings, std::string_view method, std::string_view token,
    std::string_view prefix, std::string_view what, std::string_view segment,
    std::string_view suffix) {
    // TRY returns member_path's error text at once, so no request is built for a bad segment.
    auto path = TRY(member_path(prefix, what, segment, suffix));
    ApiRequest req = service_request(settings, method, path);
    // An unusable token does not make this fail: it leaves req.failure set, and the error appears
    // when the request is sent.
    set_bearer_token(req, token);
    return req;
}

// The standard HTTP status codes with their reason phrases, searched in order by reason_phrase.
constexpr std::pair<long, std::string_view> kReasonPhrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// A linear scan of the table; a status that is not listed gives an empty view, which status_line
// replaces with a placeholder.
std::string_view reason_phrase(long status) {
    for (const auto& [code, phrase] : kReasonPhrases) {
        if (code == status) return phrase;
    }
    return {};
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::ranges::transform(out, out.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// The charset parameter of a Content-Type value, lower-cased; empty when none is named.
std::string charset_of(std::string_view content_type) {
    // Lower-casing first makes both the "charset=" search and the returned name case-insensitive.
    std::string ct = lower(content_type);
    auto pos = ct.find("charset=");
    if (pos == std::string::npos) return {};
    // Skips the eight characters of "charset=". For 'text/html; Charset="ISO-8859-1"; x=y' the
    // value is cut at the next ';', trimmed, and unquoted, giving "iso-8859-1".
    std::string_view rest = std::string_view(ct).substr(pos + 8);
    rest = rest.substr(0, rest.find(';'));
    rest = trim(rest);
    if (rest.size() >= 2 && rest.front() == '"' && rest.back() == '"')
        rest = rest.substr(1, rest.size() - 2);
    return std::string(rest);
}

// Each Latin-1 byte is the code point of the same value, so ASCII bytes are copied and higher
// bytes become two UTF-8 bytes. For example, 0xE9 gives 0xC0|(0xE9>>6) = 0xC3 and 0x80|(0xE9&0x3F)
// = 0xA9.
std::string latin1_to_utf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

}  // namespace

std::string service_base_url(const Settings& settings) { return settings.get("SERVICE_BASE_URL"); }

std::string service_url(const Settings& settings, std::string_view path) {
    return service_base_url(settings) + std::string(path);
}

std::expected<fs::path, std::string> auth_file_path(const AppPaths& paths) {
    fs::path dir = paths.data_dir();
    if (dir.empty()) return std::unexpected(std::string("no application data directory"));
    return dir / "auth.json";
}

std::expected<std::optional<std::string>, std::string> read_auth_token(const AppPaths& paths) {
    auto path = auth_file_path(paths);
    if (!path) return std::unexpected(fmt::format("Failed to get app data dir: {}", path.error()));
    std::error_code ec;
    (void)fs::status(*path, ec);
    // When the file's status cannot be determined, the token is reported as absent rather than as
    // an error. Only a file that exists but cannot be read or parsed gives an error text.
    if (ec) return std::optional<std::string>{};
    auto text = read_utf8_file(*path);
    if (!text) return std::unexpected(fmt::format("Failed to read auth file: {}", text.error()));
    auto value = parse_json_strict(*text, kRecordJsonDepth);
    if (!value) return std::unexpected(fmt::format("Failed to parse auth file: {}", value.error()));
    // A JSON value that is not an object, or a "token" that is missing or not a string, also reads
    // as no token.
    if (value->is_object()) {
        auto it = value->find("token");
        if (it != value->end() && it->is_string())
            return std::optional<std::string>(it->get<std::string>());
    }
    return std::optional<std::string>{};
}

namespace {

// The stored token, or the request's error type: unreadable, or not signed in.
template <typename E>
std::expected<std::string, E> stored_token(const AppPaths& paths) {
    // E must provide ServerError and NotAuthenticated and be constructible from either, with or
    // without a message. WorkspaceError and DeployError both are.
    auto token = read_auth_token(paths);
    if (!token) return std::unexpected(E(E::ServerError, token.error()));
    std::optional<std::string>& value = *token;
    if (!value) return std::unexpected(E(E::NotAuthenticated));
    // Moves the token out of the expected, so the file's contents are not copied again.
    return std::move(*value);
}

}  // namespace

std::expected<std::string, WorkspaceError> workspace_auth_token(const AppPaths& paths) {
    return stored_token<WorkspaceError>(paths);
}

std::expected<std::string, DeployError> deploy_auth_token(const AppPaths& paths) {
    return stored_token<DeployError>(paths);
}

ApiRequest build_api_request(std::string_view method, std::string url) {
    ApiRequest req;
    req.http.method = std::string(method);
    // The URL is stored even when invalid, and the failure text escapes its control characters so
    // they cannot reach a log. Any later call that sends this request fails with that text.
    if (!url_parses(url)) req.failure = fmt::format("invalid URL: {}", log::escape_control(url));
    req.http.url = std::move(url);
    return req;
}

ApiRequest& set_authorization_header(ApiRequest& request, std::string_view value) {
    // When a failure is already recorded, such as an invalid URL, it is kept and this message is
    // dropped. Either way the header is not added.
    if (!safe_header_value(value)) {
        // The value is a credential: never echo it.
        if (request.failure.empty()) request.failure = "invalid header value for Authorization";
        return request;
    }
    request.http.headers.emplace_back("Authorization", std::string(value));
    return request;
}

ApiRequest& set_bearer_token(ApiRequest& request, std::string_view token) {
    return set_authorization_header(request, fmt::format("Bearer {}", token));
}

ApiRequest& set_json_body(ApiRequest& request, const ordered_json& body) {
    // The header is appended, not replaced.
    request.http.headers.emplace_back("Content-Type", "application/json");
    request.http.body = dump_json(body);
    return request;
}

std::expected<HttpResponse, std::string> send_api_request(const ApiRequest& request) {
    // A failed request never reaches the HTTP client, so nothing is sent for it.
    if (!request.failure.empty()) return std::unexpected(request.failure);
    return http_request(request.http);
}

std::string sign_in_page_url(const Settings& settings) {
    return service_url(settings, "/auth/desktop-login");
}

ApiRequest exchange_code_request(const Settings& settings, std::string_view code) {
    ApiRequest req = service_request(settings, "POST", "/api/auth/desktop/exchange");
    ordered_json body = ordered_json::object();
    // The code is sent unauthenticated, because this exchange is how a token is obtained in the
    // first place.
    body["code"] = std::string(code);
    set_json_body(req, body);
    return req;
}

ApiRequest list_workspaces_request(const Settings& settings, std::string_view token) {
    ApiRequest req = service_request(settings, "GET", "/api/workspaces");
    set_bearer_token(req, token);
    return req;
}

std::expected<ApiRequest, std::string> start_workspace_request(const Settings& settings,
                                                               std::string_view token,
                                                               std::string_view id) {
    return member_request(settings, "POST", token, "/api/workspaces", "workspace id", id, "/start");
}

std::expected<ApiRequest, std::string> stop_workspace_request(const Settings& settings,
                                                              std::string_view token,
                                                              std::string_view id) {
    return member_request(settings, "POST", token, "/api/workspaces", "workspace id", id, "/stop");
}

std::expected<ApiRequest, std::string> delete_workspace_request(const Settings& settings,
                                                                std::string_view token,
                                                                std::string_view id) {
    return member_request(settings, "DELETE", token, "/api/workspaces", "workspace id", id, "");
}

std::expected<ApiRequest, std::string> deploy_token_request(const Settings& settings,
                                                            std::string_view token,
                                                            std::string_view slug) {
    return member_request(settings, "GET", token, "/api/workspaces/by-slug", "slug", slug,
                          "/deploy-token");
}

ApiRequest create_workspace_request(const Settings& settings, std::string_view token,
                                    std::string_view name, std::string_view region,
                                    std::string_view template_name) {
    ApiRequest req = service_request(settings, "POST", "/api/workspaces");
    set_bearer_token(req, token);
    ordered_json body = ordered_json::object();
    body["name"] = std::string(name);
    body["region"] = std::string(region);
    body["template"] = std::string(template_name);
    set_json_body(req, body);
    return req;
}

std::expected<ApiRequest, std::string> register_machine_request(const Settings& settings,
                                                                std::string_view token,
                                                                std::string_view slug,
                                                                std::string_view machine_id) {
    auto req = member_request(settings, "POST", token, "/api/workspaces/by-slug", "slug", slug,
                              "/register-machine");
    // A refused slug is passed through unchanged, and no body is attached.
    if (!req) return req;
    ordered_json body = ordered_json::object();
    body["machineId"] = std::string(machine_id);
    set_json_body(*req, body);
    return req;
}

json failed_answer_body(const HttpResponse& response) {
    if (!response.body.empty()) {
        // A body that is present but is not valid JSON also gets the "Empty response body"
        // placeholder.
        if (auto value = parse_json_strict(response.body)) return std::move(*value);
    }
    return json{{"error", "Empty response body"}};
}

WorkspaceError workspace_error_from_status(std::uint16_t status, json body) {
    // The 401 and 404 errors ignore the body. Only other statuses carry the body's "error" string.
    if (status == 401) return WorkspaceError(WorkspaceError::NotAuthenticated);
    if (status == 404) return WorkspaceError(WorkspaceError::NotFound);
    std::string message(kNoDetails);
    if (body.is_object()) {
        auto it = body.find("error");
        if (it != body.end() && it->is_string()) message = it->get<std::string>();
    }
    return WorkspaceError(WorkspaceError::ServerError, std::move(message));
}

DeployError deploy_error_from_status(std::uint16_t status, json body) {
    if (status == 401) return DeployError(DeployError::NotAuthenticated);
    std::string message(kNoDetails);
    if (body.is_object()) {
        // The service's sentence for people, when it gives one beside its short error.
        auto said = body.find("message");
        auto it = body.find("error");
        // A non-empty string "message" is preferred over "error". An empty "message" falls back to
        // "error", and when neither is a string, the placeholder stays.
        if (said != body.end() && said->is_string() && !said->get_ref<const std::string&>().empty())
            message = said->get<std::string>();
        else if (it != body.end() && it->is_string())
            message = it->get<std::string>();
    } else if (body.is_string()) {
        message = body.get<std::string>();
    }
    // The 409 error keeps the message, so the user sees the service's explanation of the conflict.
    if (status == 409) return DeployError(DeployError::SlugTaken, std::move(message));
    return DeployError(DeployError::ServerError, std::move(message));
}

std::string status_line(long status) {
    std::string_view phrase = reason_phrase(status);
    return fmt::format("{} {}", status,
                       phrase.empty() ? std::string_view("<unknown status code>") : phrase);
}

std::string body_text(const HttpResponse& response) {
    std::string charset;
    for (const auto& [name, value] : response.headers) {
        // Header names are compared in lower case exactly as stored, and the last content-type
        // header wins.
        if (name == "content-type") charset = charset_of(value);
    }
    // Only these three Latin-1 labels are converted by byte value. Every other charset, and none
    // at all, is read as UTF-8 with invalid bytes replaced.
    if (charset == "iso-8859-1" || charset == "latin1" || charset == "latin-1") {
        return latin1_to_utf8(response.body);
    }
    return utf8_lossy(response.body);
}

}  // namespace zorvik
