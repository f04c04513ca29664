// Streaming downloads from the publishers' origins, and SHA-256 digests of what arrives.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik {

struct DownloadFailure {
    enum Kind {
        Transport,  // no response, or the connection broke while the body arrived
        Status,     // the final response was not 2xx; `status` holds it
        Sink,       // the chunk callback refused a chunk
        TooLarge,   // more than the caller's limit
    };
    Kind kind = Transport;
    long status = 0;
    std::string reason;
};

// A whole download, however steadily a trickle of bytes arrives: far above what an archive
// takes on a slow line.
inline constexpr std::chrono::milliseconds kDownloadTimeLimit = std::chrono::hours(1);
// A whole download's body, however long its source goes on: far above any archive setup takes.
inline constexpr std::uint64_t kDownloadMaxBytes = std::uint64_t{1} << 30;

struct DownloadOptions {
    // Each chunk of a 2xx body as it arrives, with the declared body length (0 when the
    // response declares none). Returning false aborts the transfer.
    std::function<bool(std::string_view chunk, std::uint64_t declared)> on_chunk;
    std::chrono::milliseconds time_limit = kDownloadTimeLimit;  // 0: no limit
    // Past it (declared or received) the download fails as TooLarge.
    std::uint64_t max_bytes = kDownloadMaxBytes;
};

// GET `url` (https, or http to a loopback address). Redirects are followed to https targets
// only, because the publishers serve their files from content hosts. A non-2xx final status
// fails before any chunk is delivered. Returns the number of body bytes received.
std::expected<std::uint64_t, DownloadFailure> download(std::string_view url,
                                                       const DownloadOptions& options);

// The whole body of a small 2xx response.
std::expected<std::string, DownloadFailure> download_text(std::string_view url,
                                                          std::size_t max_bytes);

// "Failed to download ..."-style reason text: the transport's message, or "HTTP status 404".
std::string describe(const DownloadFailure& failure);

// Incremental SHA-256 (libcrypto), lower-case hex at the end.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(std::string_view bytes);
    std::string hex_digest();  // once

  private:
    struct State;
    std::unique_ptr<State> state_;
};

// The digest a checksum file gives for `file_name`: a line "<hex>  <name>" (or "<hex> *<name>")
// naming it, or the file's only digest when it names no file. nullopt when none matches.
std::optional<std::string> find_sha256(std::string_view checksum_file, std::string_view file_name);

}  // namespace zorvik
