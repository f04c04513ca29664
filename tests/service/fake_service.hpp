// An in-test stand-in for the zorvik web service on 127.0.0.1: records every request and
// answers each (method, raw request target) with a scripted answer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorvik::test {

struct SeenRequest {
    std::string method;
    std::string target;  // as sent: path with its percent-encoding
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;  // lower-case names
    std::optional<std::string> header(std::string_view name) const;
};

struct Answer {
    int status = 200;
    std::string body;
    std::string content_type = "application/json";  // empty: no Content-Type header
    // In place of `body`: this many bytes, chunked; or a byte at each interval, never ending.
    std::uint64_t chunked_bytes = 0;
    std::chrono::milliseconds trickle{0};
};

class FakeService {
  public:
    FakeService();
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    std::string base_url() const;  // "http://127.0.0.1:<port>"
    // Requests without a route get 418, so a test notices an unexpected call.
    void route(std::string method, std::string target, Answer answer);
    std::vector<SeenRequest> requests() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A base URL on 127.0.0.1 where nothing listens.
std::string unreachable_base_url();

}  // namespace zorvik::test
