// Answer bodies of hostile peers for the loopback fakes: one far larger than any real answer,
// and one that trickles a byte at a time and never ends. Each stops once the client has gone.
#pragma once

#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace zorvik::test {

// `total` bytes of "x" in chunks, with no declared length.
inline void answer_chunked_bytes(httplib::Response& res, std::uint64_t total) {
    res.set_chunked_content_provider(
        "application/json", [total](std::size_t offset, httplib::DataSink& sink) {
            static const std::string chunk(64 * 1024, 'x');
            if (offset >= total) {
                sink.done();
                return true;
            }
            std::size_t n =
                static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), total - offset));
            return sink.write(chunk.data(), n);
        });
}

// One byte every `every`, for at most a minute (so a client that never gives up cannot keep
// a test's server from stopping for good).
inline void answer_trickle(httplib::Response& res, std::chrono::milliseconds every) {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    res.set_chunked_content_provider("application/json",
                                     [every, until](std::size_t, httplib::DataSink& sink) {
                                         if (std::chrono::steady_clock::now() > until) return false;
                                         std::this_thread::sleep_for(every);
                                         return sink.is_writable() && sink.write(" ", 1);
                                     });
}

}  // namespace zorvik::test
