// A loopback HTTP server standing in for the download origins: a table of paths to answers
// that a test can change while it runs.
#pragma once

#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

#include "endless_answers.hpp"

namespace zorvik::test {

struct Answer {
    int status = 200;
    std::string body;
    bool chunked = false;  // no declared length
    std::string location;  // sent as a redirect target
    // Declares the whole body but breaks the connection after this many bytes.
    std::size_t cut_at = std::string::npos;
    // In place of the body: a byte at each interval, never ending.
    std::chrono::milliseconds trickle_every{0};
    // In place of the body: this many bytes, without a declared length.
    std::uint64_t chunked_bytes = 0;

    Answer(int status_code = 200, std::string content = {})
        : status(status_code), body(std::move(content)) {}
    Answer& without_length() {
        chunked = true;
        return *this;
    }
    Answer& redirect(std::string to) {
        location = std::move(to);
        return *this;
    }
    Answer& cut(std::size_t at) {
        cut_at = at;
        return *this;
    }
};
inline Answer ok(std::string body) { return Answer(200, std::move(body)); }

class OriginServer {
  public:
    // Registers one GET handler for every path. It counts the hit and copies the route's Answer
    // under the lock, then builds the reply outside it, so a test may call set() or remove() while
    // a slow reply is still streaming.
    OriginServer() {
        server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            Answer answer;
            {
                std::lock_guard lock(mu_);
                // The hit is counted before the lookup, so paths with no route are counted too and
                // still answer 404.
                ++hits_[req.path];
                auto it = routes_.find(req.path);
                if (it == routes_.end()) {
                    res.status = 404;
                    res.set_content("not found", "text/plain");
                    return;
                }
                // Copying the answer lets the lock be released before any content provider runs.
                answer = it->second;
            }
            // The body is chosen in a fixed order: trickle_every, then chunked_bytes, then cut_at,
            // then chunked, then the plain body. If an Answer sets several of these, only the
            // first one applies.
            res.status = answer.status;
            if (!answer.location.empty()) res.set_header("Location", answer.location);
            if (answer.trickle_every.count() > 0) {
                answer_trickle(res, answer.trickle_every);
            } else if (answer.chunked_bytes > 0) {
                answer_chunked_bytes(res, answer.chunked_bytes);
            } else if (answer.cut_at != std::string::npos) {
                // Content-Length declares the whole body, but the provider stops at the cut. With
                // a 1000-byte body cut at 400, the first call writes bytes 0–399; the next call
                // comes at offset 400 and returns false, which ends the connection short.
                res.set_content_provider(answer.body.size(), "application/octet-stream",
                                         [body = answer.body, cut = answer.cut_at](
                                             size_t offset, size_t, httplib::DataSink& sink) {
                                             if (offset >= cut) return false;
                                             sink.write(body.data() + offset, cut - offset);
                                             return true;
                                         });
            } else if (answer.chunked) {
                res.set_chunked_content_provider(
                    "application/octet-stream",
                    [body = answer.body](size_t offset, httplib::DataSink& sink) {
                        if (offset < body.size()) {
                            // The body is streamed in pieces of at most 8192 bytes. A 20000-byte
                            // body goes out as 8192, 8192 and 3616 bytes, and the following call
                            // signals done().
                            size_t n = std::min<size_t>(body.size() - offset, 8192);
                            sink.write(body.data() + offset, n);
                        } else {
                            sink.done();
                        }
                        return true;
                    });
            } else {
                res.set_content(answer.body, "application/octet-stream");
            }
        });
        // Binds a free loopback port chosen by the OS; a value of zero or below means binding
        // failed.
        port_ = server_.bind_to_any_port("127.0.0.1");
        if (port_ <= 0) throw std::runtime_error("cannot bind a loopback port");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits at most 500 × 10 ms = 5 s for the listener thread to start. After that the
        // constructor returns anyway.
        for (int i = 0; i < 500 && !server_.is_running(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    // stop() must come before join(), or join() would wait on a listen loop that never returns.
    ~OriginServer() {
        server_.stop();
        thread_.join();
    }
    // Copying is deleted because the handler captures this.
    OriginServer(const OriginServer&) = delete;
    OriginServer& operator=(const OriginServer&) = delete;

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    void set(const std::string& path, Answer answer) {
        std::lock_guard lock(mu_);
        routes_[path] = std::move(answer);
    }
    void remove(const std::string& path) {
        std::lock_guard lock(mu_);
        routes_.erase(path);
    }
    // Returns 0 for a path that was never requested.
    int hits(const std::string& path) const {
        std::lock_guard lock(mu_);
        auto it = hits_.find(path);
        return it == hits_.end() ? 0 : it->second;
    }
    // Clears only the counts; the routes stay as they are.
    void reset_hits() {
        std::lock_guard lock(mu_);
        hits_.clear();
    }
    httplib::Server& raw() { return server_; }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    // Mutable so that the const hits() can take the lock.
    mutable std::mutex mu_;
    std::map<std::string, Answer> routes_;
    std::map<std::string, int> hits_;
};

}  // namespace zorvik::test
