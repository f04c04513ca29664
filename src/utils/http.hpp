// HTTP client on libcurl: one easy handle per call, TLS verification on, no redirects
// followed, no signals. Plain http is allowed only to a loopback address.
#pragma once

#include <chrono>
#include <cstddef>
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
// A whole call, however steadily a trickle of bytes arrives, and the body it collects.
inline constexpr std::chrono::milliseconds kHttpTimeLimit = std::chrono::minutes(5);
inline constexpr std::size_t kHttpMaxBodyBytes = std::size_t{32} * 1024 * 1024;
// The answer's header lines together.
inline constexpr std::size_t kHttpMaxHeaderBytes = std::size_t{1024} * 1024;

struct HttpRequest {
    std::string method = "GET";
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body;
    std::chrono::milliseconds time_limit = kHttpTimeLimit;  // 0: no limit
    long stall_seconds = kHttpStallSeconds;                 // 0: may wait for ever
    // The collected body (not a streamed one); past it the call fails.
    std::size_t max_body_bytes = kHttpMaxBodyBytes;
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

// Error: the transport's own message (no status), or which limit the answer went past.
std::expected<HttpResponse, std::string> http_request(const HttpRequest& request);

// True for a header value that may be sent: no CR, LF or other control characters.
bool safe_header_value(std::string_view value);

// Percent-encodes a path segment (RFC 3986 unreserved kept).
std::string percent_encode_segment(std::string_view segment);

// Whether `url` is https, or http to 127.0.0.1 / [::1] / localhost.
bool url_allowed(std::string_view url);

}  // namespace zorvik
