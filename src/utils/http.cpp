/*
 * Sends one HTTP request per call through a fresh libcurl easy handle. http_request refuses
 * disallowed URLs and header text with control characters, configures the handle, and points the
 * body, header and progress callbacks at a shared Transfer record. The callbacks either collect
 * into the HttpResponse or stream to the caller, and they note in Transfer why they cut a transfer
 * short. After curl_easy_perform those notes are checked before curl's own message, so the caller
 * learns which limit or callback ended the transfer. A completed transfer returns its response
 * whatever its status.
 */
#include "utils/http.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <mutex>

#include "utils/curl_easy.hpp"

namespace zorvik {

void ensure_curl_global() {
    static std::once_flag once;
    // With call_once, concurrent first callers run curl_global_init exactly once; the other
    // callers wait for it to finish.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void limit_stalls(CURL* c, long stall_seconds) {
    // The connect wait is the smaller of the stall limit and kHttpConnectSeconds: a stall limit of
    // 120 gives 30, and 10 gives 10.
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, std::min(stall_seconds, kHttpConnectSeconds));
    // A transfer averaging under one byte per second across stall_seconds is ended by curl as
    // timed out.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_seconds);
}

void limit_time(CURL* c, std::chrono::milliseconds limit) {
    // A zero or negative limit sets nothing, so the transfer has no limit on its total time.
    if (limit.count() > 0)
        curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
}

std::optional<std::string> time_limit_passed(CURLcode rc,
                                             std::chrono::steady_clock::time_point started,
                                             std::chrono::milliseconds limit) {
    if (rc != CURLE_OPERATION_TIMEDOUT || limit.count() <= 0) return std::nullopt;
    // The stall and connect limits end with the same code, seconds sooner. curl times the
    // transfer on a clock of its own, in whole milliseconds, so its limit may pass a moment
    // before the same limit does here.
    constexpr auto kClockSlack = std::chrono::milliseconds(5);
    // Example: with a limit of 300000 ms and 299997 ms elapsed, the 5 ms slack makes the limit
    // count as passed. After a 120 s stall far less time has elapsed, so nullopt lets curl's own
    // message through.
    if (std::chrono::steady_clock::now() - started + kClockSlack < limit) return std::nullopt;
    return fmt::format("the transfer did not end within {} ms, its limit in all", limit.count());
}

namespace {

struct ListDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

// Reached by the callbacks through curl's user pointers and read by http_request afterwards; it
// lives on http_request's stack for the whole perform.
struct Transfer {
    const HttpRequest* request;
    HttpResponse* response;
    bool aborted_by_callback = false;
    std::size_t header_bytes = 0;
    std::optional<std::string> past_limit = std::nullopt;  // why the transfer was cut short
};

size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Streamed chunks are not held to max_body_bytes and are never stored in the response body.
    if (t->request->on_chunk) {
        if (!t->request->on_chunk(std::string_view(data, len))) {
            t->aborted_by_callback = true;
            // Returning fewer bytes than given makes curl abort with a write error; the flag lets
            // http_request report it as an abort instead.
            return 0;
        }
    } else {
        // Written as a subtraction so the sum cannot overflow; the body never grows past
        // max_body_bytes, so the subtraction cannot underflow. With ACCEPT_ENCODING set, the bytes
        // counted are the decoded ones.
        if (len > t->request->max_body_bytes - t->response->body.size()) {
            t->past_limit = fmt::format("the answer is larger than {} bytes; it was not read on",
                                        t->request->max_body_bytes);
            return 0;
        }
        t->response->body.append(data, len);
    }
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t len = size * n;
    // Every line counts toward the cap, including the status line and the closing blank line.
    t->header_bytes += len;
    if (t->header_bytes > kHttpMaxHeaderBytes) {
        t->past_limit =
            fmt::format("the answer's headers are larger than {} bytes; it was not read on",
                        kHttpMaxHeaderBytes);
        return 0;
    }
    std::string_view line(data, len);
    auto colon = line.find(':');
    // Lines without a colon, such as the status line and the blank line, are counted but not
    // stored.
    if (colon != std::string_view::npos) {
        std::string name(line.substr(0, colon));
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() &&
               (value.back() == '\r' || value.back() == '\n' || value.back() == ' ')) {
            value.remove_suffix(1);
        }
        t->response->headers.emplace_back(std::move(name), std::string(value));
    }
    return len;
}

// Always returns 0, so progress reporting never aborts a transfer; only the download figures are
// passed on.
int on_progress(void* user, curl_off_t total, curl_off_t now, curl_off_t, curl_off_t) {
    auto* t = static_cast<Transfer*>(user);
    if (t->request->on_progress) {
        t->request->on_progress(static_cast<std::uint64_t>(now), static_cast<std::uint64_t>(total));
    }
    return 0;
}

// Only `s` is lowered, so `prefix` must be given in lower case.
bool starts_with_ci(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

bool url_allowed(std::string_view url) {
    if (starts_with_ci(url, "https://")) return true;
    if (!starts_with_ci(url, "http://")) return false;
    std::string_view rest = url.substr(7);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    // Any userinfo is refused, so a name before '@' can never be taken for the host.
    if (authority.find('@') != std::string_view::npos) return false;
    std::string_view host = authority;
    // A bracketed IPv6 host keeps its brackets, so "[::1]:8080" gives "[::1]". An unclosed bracket
    // leaves an empty host, which matches nothing.
    if (!host.empty() && host.front() == '[') {
        auto close = host.find(']');
        host = close == std::string_view::npos ? std::string_view() : host.substr(0, close + 1);
    } else if (auto colon = host.find(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return host == "127.0.0.1" || host == "[::1]" || host == "localhost";
}

bool safe_header_value(std::string_view value) {
    for (unsigned char c : value) {
        // Bytes 0x80 and above pass, so UTF-8 text in a value is sent as it is.
        if (c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

std::string percent_encode_segment(std::string_view segment) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(segment.size());
    for (unsigned char c : segment) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            // Each other byte becomes %XX in upper-case hex, so "a b/c" becomes "a%20b%2Fc".
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::expected<HttpResponse, std::string> http_request(const HttpRequest& request) {
    if (!url_allowed(request.url)) return std::unexpected("refusing insecure URL: " + request.url);
    for (const auto& [name, value] : request.headers) {
        if (!safe_header_value(name) || !safe_header_value(value)) {
            return std::unexpected("refusing a header value with control characters");
        }
    }
    ensure_curl_global();
    CurlEasy curl(curl_easy_init());
    if (!curl) return std::unexpected("failed to create an HTTP client");
    CURL* c = curl.get();
    HttpResponse response;
    Transfer transfer{&request, &response};

    curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Loopback never goes through a proxy from the environment.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_USERAGENT, "zorvik/0.1.0");
    // An empty string asks for every encoding curl supports and has curl decode the body before
    // on_body sees it.
    curl_easy_setopt(c, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &transfer);
    if (request.on_progress) {
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_progress);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    }
    limit_time(c, request.time_limit);
    if (request.stall_seconds > 0) limit_stalls(c, request.stall_seconds);

    if (request.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POST, 1L);
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }
    if (request.body) {
        // curl does not copy POSTFIELDS; request.body belongs to the caller's request, which
        // outlives the perform.
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE,
                         static_cast<curl_off_t>(request.body->size()));
    } else if (request.method == "POST") {
        // A POST without a body sends an empty one instead of curl fetching a body through its
        // read callback.
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    }

    std::unique_ptr<curl_slist, ListDeleter> headers;
    for (const auto& [name, value] : request.headers) {
        std::string line = fmt::format("{}: {}", name, value);
        // Releasing and then resetting keeps the list owned across each append; it is freed only
        // when http_request returns, after perform has used it.
        headers.reset(curl_slist_append(headers.release(), line.c_str()));
    }
    // No "Expect: 100-continue" round trip for bodies.
    headers.reset(curl_slist_append(headers.release(), "Expect:"));
    // libcurl labels every POST as a form unless told otherwise; send only the caller's type.
    bool has_content_type = false;
    for (const auto& [name, value] : request.headers) {
        // Matches the whole name, case-insensitively: "Content-Type" counts, and "Content-Type-X"
        // does not.
        if (starts_with_ci(name, "content-type") && name.size() == 12) has_content_type = true;
    }
    if (!has_content_type) headers.reset(curl_slist_append(headers.release(), "Content-Type:"));
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());

    const auto started = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(c);
    // The causes the callbacks recorded are checked first and the total time limit next, with
    // curl's generic text as the fallback.
    if (rc != CURLE_OK) {
        if (transfer.aborted_by_callback) return std::unexpected("download aborted");
        if (transfer.past_limit) return std::unexpected(std::move(*transfer.past_limit));
        if (auto over = time_limit_passed(rc, started, request.time_limit))
            return std::unexpected(*over);
        return std::unexpected(std::string(curl_easy_strerror(rc)));
    }
    // The status is read only after a completed transfer, so a 404 still returns a response and
    // the caller checks success().
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &response.status);
    return response;
}

}  // namespace zorvik
