#pragma once

#include <curl/curl.h>

#include <memory>

namespace zorvik {

// libcurl's process-wide set-up, done once before the first transfer.
void ensure_curl_global();

// No limit on a transfer's whole length, but one that hears nothing for `stall_seconds`, or is
// not connected within kHttpConnectSeconds (or the stall time if shorter), ends.
void limit_stalls(CURL* c, long stall_seconds);

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

}  // namespace zorvik
