#pragma once

#include <curl/curl.h>

#include <memory>

namespace zorvik {

// libcurl's process-wide set-up, done once before the first transfer.
void ensure_curl_global();

struct CurlEasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;

}  // namespace zorvik
