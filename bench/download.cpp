// The cost of "setup-progress" events per MB downloaded from loopback: a setup download (file,
// digest, one event per chunk) against the same streaming download into a file with the
// digest but no events, in the same run.
#include "utils/download.hpp"

#include <fcntl.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "commands/setup.hpp"
#include "support.hpp"
#include "utils/json_util.hpp"

using namespace zorvik;
using namespace zorvik::test;
using Steady = std::chrono::steady_clock;

namespace {

// Serialises each payload as the bridge would, and counts.
class SerialisingSink final : public EventSink {
  public:
    // Serialising inside emit puts the cost of each event inside the timed download.
    void emit(std::string_view, const json& payload) override {
        bytes_ += dump_json(payload).size();
        ++count_;
    }
    std::size_t count() const { return count_; }

  private:
    std::size_t count_ = 0;
    std::size_t bytes_ = 0;
};

double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// Baseline: streams into dest while hashing each chunk. It succeeds only if download returns a
// value and the digest is non-empty; a short write makes on_chunk return false.
bool plain_download(const std::string& url, const fs::path& dest) {
    // O_TRUNC empties the file first, so each round rewrites the same path from nothing.
    int fd = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    Sha256 digest;
    DownloadOptions options;
    options.on_chunk = [&](std::string_view chunk, std::uint64_t) {
        digest.update(chunk);
        return ::write(fd, chunk.data(), chunk.size()) == static_cast<ssize_t>(chunk.size());
    };
    bool ok = download(url, options).has_value();
    ::close(fd);
    return ok && !digest.hex_digest().empty();
}

}  // namespace

int main() {
    // 128 << 20 = 134,217,728 bytes, all 'z'.
    constexpr std::size_t kBytes = 128u << 20;
    const std::string body(kBytes, 'z');
    httplib::Server server;
    // Each provider call writes at most 1 MiB starting at offset, so the body is served in chunks
    // of up to 1 MiB.
    server.Get("/blob", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(body.size(), "application/octet-stream",
                                 [&](size_t offset, size_t length, httplib::DataSink& sink) {
                                     sink.write(body.data() + offset,
                                                std::min<size_t>(length, 1 << 20));
                                     return true;
                                 });
    });
    // Port 0 is bound, so the OS picks a free loopback port and the actual port is returned.
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread listener([&] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string url = "http://127.0.0.1:" + std::to_string(port) + "/blob";

    TempPaths paths;
    FakeSettings settings;
    FakeClock clock;
    fs::path dest = paths.root() / "blob";
    std::vector<double> base, with_events;
    std::size_t events = 0;
    // Each of the five rounds runs the baseline and then the setup download, writing to the same
    // dest.
    for (int round = 0; round < 5; ++round) {
        auto start = Steady::now();
        if (!plain_download(url, dest)) {
            std::fprintf(stderr, "baseline download failed\n");
            return 1;
        }
        base.push_back(seconds_since(start));

        // A new sink each round means `events` ends up holding only the last round's count.
        SerialisingSink sink;
        Context ctx{sink, paths, settings, clock};
        start = Steady::now();
        auto r = setup::download_file(ctx, url, dest, "Downloading Go", 2, 8);
        with_events.push_back(seconds_since(start));
        if (!r) {
            std::fprintf(stderr, "download_file failed: %s\n", r.error().message.c_str());
            return 1;
        }
        events = sink.count();
    }
    server.stop();
    listener.join();

    std::sort(base.begin(), base.end());
    std::sort(with_events.begin(), with_events.end());
    double mb = static_cast<double>(kBytes) / (1024.0 * 1024.0);
    // With five samples, index 2 is the median.
    double b = base[base.size() / 2];
    double e = with_events[with_events.size() / 2];
    std::printf(
        "%.0f MB from loopback: without events %.3f s, with events %.3f s (medians of %zu)\n", mb,
        b, e, base.size());
    std::printf(
        "events: %zu (%.1f per MB); event cost: %.1f us per MB; ratio with/without: %.3fx\n",
        events, static_cast<double>(events) / mb, (e - b) / mb * 1e6, e / b);
    return 0;
}
