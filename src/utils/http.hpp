// HTTP client on libcurl: one easy handle per call, TLS verification on, no redirects
// followed, no signals. Plain http is allowed only to a loopback address.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zorvik {

// How long a call (or a download) may go without a byte arriving before it ends as a transport
// error. A server that takes the connection and then says nothing would otherwise
// hold the call, and whatever screen waits for it, for good.
inline constexpr long kHttpStallSeconds = 120;
// A host that drops connection attempts is given up on sooner.
inline constexpr long kHttpConnectSeconds = 30;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    long timeout_seconds = 0;                // 0: no limit
    long stall_seconds = kHttpStallSeconds;  // 0: may wait for ever
    // Streaming: called with each chunk of the body instead of collecting it.
    std::function<bool(std::string_view chunk)> on_chunk;
    // Progress of the body: (bytes so far, total or 0 when unknown).
    std::function<void(std::uint64_t now, std::uint64_t total)> on_progress;
};

struct HttpResponse {
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    bool success() const { return status >= 200 && status <= 299; }
};

// Error: the transport's own message (no status).
std::expected<HttpResponse, std::string> http_request(const HttpRequest& request);

// True for a header value that may be sent: no CR, LF or other control characters.
bool safe_header_value(std::string_view value);

// Percent-encodes a path segment (RFC 3986 unreserved kept).
std::string percent_encode_segment(std::string_view segment);

// Whether `url` is https, or http to 127.0.0.1 / [::1] / localhost.
bool url_allowed(std::string_view url);

}  // namespace zorvik
