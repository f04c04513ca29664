#pragma once

#include <curl/curl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace zorvik {

// libcurl's process-wide set-up, done once before the first transfer.
void ensure_curl_global();

// A transfer that hears nothing for `stall_seconds`, or is not connected within
// kHttpConnectSeconds (or the stall time if shorter), ends.
void limit_stalls(CURL* c, long stall_seconds);
// A transfer that lasts longer than `limit` in all ends (0: no limit).
void limit_time(CURL* c, std::chrono::milliseconds limit);
// The text for a transfer that `limit` ended, or nullopt when another limit or fault did.
std::optional<std::string> time_limit_passed(CURLcode rc,
                                             std::chrono::steady_clock::time_point started,
                                             std::chrono::milliseconds limit);

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

}  // namespace zorvik
