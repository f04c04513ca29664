/*
 * Fetches a URL with libcurl and streams the body to the caller's on_chunk under a byte cap,
 * reporting Transport, Status, TooLarge or Sink failures. download configures the handle and runs
 * the transfer. on_download_body is called for each received chunk: it checks the status once,
 * then the size, and records the first failure in the DownloadTransfer they share. download
 * reports that failure ahead of curl's own code. download_text collects the body in a string,
 * Sha256 hashes bytes with OpenSSL EVP, and find_sha256 picks a digest out of a checksum list.
 */
#include "utils/download.hpp"

#include <curl/curl.h>
#include <fmt/format.h>
#include <openssl/evp.h>

#include <vector>

#include "utils/curl_easy.hpp"
#include "utils/http.hpp"
#include "utils/text.hpp"

namespace zorvik {

namespace {

// Reaches the callback through CURLOPT_WRITEDATA and lives on download's stack for the whole
// transfer.
struct DownloadTransfer {
    CURL* curl = nullptr;
    const DownloadOptions* options = nullptr;
    bool started = false;
    std::uint64_t declared = 0;
    std::uint64_t received = 0;
    std::optional<DownloadFailure> failure;
};

bool is_success(long status) { return status >= 200 && status <= 299; }

size_t on_download_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<DownloadTransfer*>(user);
    size_t len = size * n;
    // The status is checked on the first chunk, so no byte of an error response reaches on_chunk.
    if (!t->started) {
        t->started = true;
        long status = 0;
        curl_easy_getinfo(t->curl, CURLINFO_RESPONSE_CODE, &status);
        if (!is_success(status)) {
            t->failure = DownloadFailure{DownloadFailure::Status, status, {}};
            // Returning less than len makes libcurl abort the transfer; download then reports the
            // failure recorded here.
            return 0;
        }
        curl_off_t length = -1;
        curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
        // A missing or zero Content-Length leaves declared at 0, which passes the cap check, so
        // only the running count limits the body.
        t->declared = length > 0 ? static_cast<std::uint64_t>(length) : 0;
    }
    const std::uint64_t max = t->options->max_bytes;
    // The check is written as a subtraction so that received + len cannot overflow. With max 100,
    // received 90 and len 20, 20 > 10, so the chunk is refused before any of it is stored.
    if (t->declared > max || len > max - t->received) {
        t->failure = DownloadFailure{DownloadFailure::TooLarge, 0,
                                     fmt::format("response larger than {} bytes", max)};
        return 0;
    }
    t->received += len;
    if (t->options->on_chunk && !t->options->on_chunk(std::string_view(data, len), t->declared)) {
        t->failure =
            DownloadFailure{DownloadFailure::Sink, 0, "the received data could not be stored"};
        return 0;
    }
    return len;
}

}  // namespace

std::expected<std::uint64_t, DownloadFailure> download(std::string_view url_view,
                                                       const DownloadOptions& options) {
    std::string url(url_view);
    if (!url_allowed(url)) {
        return std::unexpected(
            DownloadFailure{DownloadFailure::Transport, 0, "refusing insecure URL: " + url});
    }
    ensure_curl_global();
    CurlEasy curl(curl_easy_init());
    if (!curl)
        return std::unexpected(
            DownloadFailure{DownloadFailure::Transport, 0, "failed to create an HTTP client"});
    CURL* c = curl.get();
    DownloadTransfer transfer;
    transfer.curl = c;
    transfer.options = &options;
    std::vector<char> errbuf(CURL_ERROR_SIZE, '\0');

    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    // Loopback never goes through a proxy from the environment.
    curl_easy_setopt(c, CURLOPT_NOPROXY, "127.0.0.1,localhost,::1");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // The first URL may be http if url_allowed accepts it, but redirects may only lead to https.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "zorvik/0.1.0");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf.data());
    // A connection that stalls, or trickles on for good, does not hang setup.
    limit_stalls(c, kHttpStallSeconds);
    limit_time(c, options.time_limit);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 64L * 1024L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_download_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);

    const auto started = std::chrono::steady_clock::now();
    CURLcode rc = curl_easy_perform(c);
    // A failure recorded by the callback comes first, because curl then reports only a generic
    // write error.
    if (transfer.failure) return std::unexpected(*transfer.failure);
    if (auto over = time_limit_passed(rc, started, options.time_limit))
        return std::unexpected(DownloadFailure{DownloadFailure::Transport, 0, std::move(*over)});
    if (rc != CURLE_OK) {
        // The first URL was checked above, so an unsupported protocol came from a redirect.
        std::string reason = rc == CURLE_UNSUPPORTED_PROTOCOL
                                 ? std::string("refused a redirect to a location that is not https")
                             : errbuf[0] ? std::string(errbuf.data())
                                         : std::string(curl_easy_strerror(rc));
        return std::unexpected(DownloadFailure{DownloadFailure::Transport, 0, std::move(reason)});
    }
    // The status is checked again here because a response with an empty body never calls the
    // callback, so a bodiless 404 would otherwise count as success.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (!is_success(status))
        return std::unexpected(DownloadFailure{DownloadFailure::Status, status, {}});
    // Returns the number of bytes passed to on_chunk.
    return transfer.received;
}

std::expected<std::string, DownloadFailure> download_text(std::string_view url,
                                                          std::size_t max_bytes) {
    std::string body;
    DownloadOptions options;
    options.max_bytes = max_bytes;
    // The declared length is ignored; max_bytes in download bounds how large body can grow.
    options.on_chunk = [&](std::string_view chunk, std::uint64_t) {
        body.append(chunk);
        return true;
    };
    auto got = download(url, options);
    if (!got) return std::unexpected(got.error());
    return body;
}

std::string describe(const DownloadFailure& failure) {
    if (failure.kind == DownloadFailure::Status)
        return fmt::format("HTTP status {}", failure.status);
    return failure.reason;
}

struct Sha256::State {
    struct CtxDeleter {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, CtxDeleter> ctx{EVP_MD_CTX_new()};
};

// If EVP_MD_CTX_new fails, ctx stays null and update and hex_digest do nothing, so hex_digest
// returns an empty string.
Sha256::Sha256() : state_(std::make_unique<State>()) {
    if (state_->ctx) EVP_DigestInit_ex(state_->ctx.get(), EVP_sha256(), nullptr);
}

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
    if (state_->ctx) EVP_DigestUpdate(state_->ctx.get(), bytes.data(), bytes.size());
}

std::string Sha256::hex_digest() {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!state_->ctx || EVP_DigestFinal_ex(state_->ctx.get(), md, &len) != 1) return {};
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(std::size_t{len} * 2);
    for (unsigned int i = 0; i < len; ++i) {
        // Each byte becomes two lowercase hex digits, high half first; 0xA5 gives "a5". A SHA-256
        // digest therefore yields 64 characters.
        out.push_back(hex[md[i] >> 4]);
        out.push_back(hex[md[i] & 15]);
    }
    return out;
}

namespace {
// Both cases are accepted; lower normalizes the result before it is returned.
bool is_sha256_hex(std::string_view s) {
    if (s.size() != 64) return false;
    for (char ch : s) {
        bool ok = (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f') || (ch >= 'A' && ch <= 'F');
        if (!ok) return false;
    }
    return true;
}

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& ch : out) {
        if (ch >= 'A' && ch <= 'F') ch = static_cast<char>(ch - 'A' + 'a');
    }
    return out;
}
}  // namespace

// Each line is either a digest alone or a digest followed by a name, where the name may start with
// "*". A named line matching file_name is returned at once. A lone digest is returned only when it
// is the single bare line and no line names any file. For example, one bare line returns its
// digest, while two bare lines, or a bare line plus a line naming another file, return nullopt.
std::optional<std::string> find_sha256(std::string_view text, std::string_view file_name) {
    std::optional<std::string> bare;
    int bare_count = 0;
    int named_count = 0;
    while (!text.empty()) {
        auto nl = text.find('\n');
        std::string_view line = trim(text.substr(0, nl));
        // When there is no line break, substr(0, npos) takes the rest of the text as the last
        // line.
        text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
        if (line.empty()) continue;
        auto space = line.find_first_of(" \t");
        std::string_view digest = line.substr(0, space);
        // Lines whose first field is not 64 hex digits are skipped without being counted in either
        // tally.
        if (!is_sha256_hex(digest)) continue;
        if (space == std::string_view::npos) {
            bare = lower(digest);
            ++bare_count;
            continue;
        }
        ++named_count;
        std::string_view name = trim(line.substr(space));
        if (!name.empty() && name.front() == '*') name.remove_prefix(1);
        if (name == file_name) return lower(digest);
    }
    if (bare_count == 1 && named_count == 0) return bare;
    return std::nullopt;
}

}  // namespace zorvik
