/*
 * Runs an HTTP server on a loopback port in its own thread for tests: each GET, POST, PUT, PATCH
 * or DELETE request is recorded and answered from a table keyed by method and raw target. The
 * constructor binds and waits until the server runs before returning. The handler thread and the
 * test thread share the table and the record under one mutex. The destructor stops the server
 * before joining its thread.
 */
#include "service/fake_service.hpp"

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "endless_answers.hpp"

namespace zorvik::test {

// Compares names exactly and returns the first match, so callers must look up lower-case names, as
// handle stores them.
std::optional<std::string> SeenRequest::header(std::string_view name) const {
    for (const auto& [k, v] : headers) {
        if (k == name) return v;
    }
    return std::nullopt;
}

struct FakeService::Impl {
    httplib::Server server;
    std::thread thread;
    int port = 0;
    mutable std::mutex mu;
    std::map<std::pair<std::string, std::string>, Answer> routes;
    std::vector<SeenRequest> seen;

    void handle(const httplib::Request& req, httplib::Response& res) {
        SeenRequest r{req.method, req.target, req.body, {}};
        for (const auto& [k, v] : req.headers) {
            std::string name = k;
            // Names are lower-cased byte by byte; the unsigned char cast keeps std::tolower
            // defined for bytes above 127.
            for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            r.headers.emplace_back(std::move(name), v);
        }
        Answer answer{418, R"({"error":"no route"})", "application/json"};
        {
            // The request is recorded before the route lookup, so requests() also lists calls that
            // were answered with 418.
            std::lock_guard lock(mu);
            seen.push_back(std::move(r));
            if (auto it = routes.find({req.method, req.target}); it != routes.end())
                answer = it->second;
        }
        res.status = answer.status;
        // A trickle takes precedence over chunked_bytes, and both take precedence over body.
        if (answer.trickle.count() > 0) {
            answer_trickle(res, answer.trickle);
        } else if (answer.chunked_bytes > 0) {
            answer_chunked_bytes(res, answer.chunked_bytes);
        } else if (answer.content_type.empty()) {
            res.body = answer.body;
        } else {
            res.set_content(answer.body, answer.content_type.c_str());
        }
    }
};

FakeService::FakeService() : impl_(std::make_unique<Impl>()) {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        impl_->handle(req, res);
    };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    impl_->server.Put(".*", handler);
    impl_->server.Patch(".*", handler);
    impl_->server.Delete(".*", handler);
    impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
    if (impl_->port <= 0) throw std::runtime_error("fake service: bind failed");
    impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
    // listen_after_bind runs on the other thread, so is_running is polled every 2 ms for up to 10
    // seconds; a test then never sends before the server accepts.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!impl_->server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline)
            throw std::runtime_error("fake service: not running");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

FakeService::~FakeService() {
    // stop makes listen_after_bind return; without it the join would wait for ever.
    impl_->server.stop();
    if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeService::base_url() const {
    return "http://127.0.0.1:" + std::to_string(impl_->port);
}

void FakeService::route(std::string method, std::string target, Answer answer) {
    std::lock_guard lock(impl_->mu);
    impl_->routes[{std::move(method), std::move(target)}] = std::move(answer);
}

std::vector<SeenRequest> FakeService::requests() const {
    std::lock_guard lock(impl_->mu);
    return impl_->seen;
}

std::string unreachable_base_url() {
    // Bind a port, then close it without listening: connections to it are refused.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // sin_port stays zero from the value-initialisation, so bind takes any free port and
    // getsockname reads which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    int port = ntohs(addr.sin_port);
    ::close(fd);
    return "http://127.0.0.1:" + std::to_string(port);
}

}  // namespace zorvik::test
