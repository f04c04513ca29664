/*
 * Tests the download utilities against a local OriginServer. setup::download_file streams a URL
 * into a file, returns the file's SHA-256 hex digest and reports progress as setup-progress events
 * to the harness's recording sink. download, download_text and find_sha256 are called directly.
 * Progress must carry the step name and numbers passed in and run from 0.0 to 1.0, with fractions
 * in between only when the length is declared. Failure cases cover HTTP errors, unfollowed
 * redirects, refused connections, insecure URLs, cut streams, unwritable destinations, the total
 * time and size limits, and telling the total time limit apart from other timeouts.
 */
#include "utils/download.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "commands/setup.hpp"
#include "setup/origin_server.hpp"
#include "setup/tar_builder.hpp"
#include "support.hpp"
#include "utils/curl_easy.hpp"
#include "utils/process.hpp"

namespace zorvik::test {
namespace {

// Checks that every progress event carries the step name and step numbers fetch passes, and
// returns the progress fractions in the order they were sent.
std::vector<double> progress_of(const RecordingSink& sink) {
    std::vector<double> out;
    for (const auto& e : sink.named("setup-progress")) {
        EXPECT_EQ(e.payload.at("step"), "Downloading Go");
        EXPECT_EQ(e.payload.at("current_step"), 2);
        EXPECT_EQ(e.payload.at("total_steps"), 8);
        out.push_back(e.payload.at("progress").get<double>());
    }
    return out;
}

// Digests the file with the system sha256sum tool. The first 64 characters of its output are the
// hex digest, and any failure gives an empty string, which no digest will equal.
std::string sha256sum(const fs::path& file) {
    SpawnOptions opts;
    opts.argv = {"sha256sum", file.string()};
    auto out = run_capture(opts);
    if (!out || !out->status.success()) return {};
    return out->out.substr(0, 64);
}

// 300000 bytes: long enough to arrive in several chunks.
std::string big_body() {
    std::string body;
    for (int i = 0; i < 300000; ++i) body.push_back(static_cast<char>((i * 131) ^ (i >> 7)));
    return body;
}

struct DownloadFixture : ::testing::Test {
    Harness h;
    OriginServer server;
    fs::path dest = h.paths.root() / "go.tar.gz";

    // All fixture downloads report as step 2 of 8, matching what progress_of expects.
    std::expected<std::string, ProjectError> fetch(const std::string& path) {
        return setup::download_file(h.ctx, server.origin() + path, dest, "Downloading Go", 2, 8);
    }
};

TEST_F(DownloadFixture, StreamsToFileWithProgressOnlyWhenTheLengthIsKnown) {
    struct Case {
        const char* what;
        Answer answer;
        bool expect_fractions;  // events between 0.0 and the final 1.0
    };
    // A missing length, or a declared length of 0, gives only the 0.0 and 1.0 events.
    const std::vector<Case> cases = {
        {"declared length", ok(big_body()), true},
        {"no declared length", ok(big_body()).without_length(), false},
        {"declared length 0", ok(""), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.sink.clear();
        fs::remove(dest);
        server.set("/f", c.answer);
        auto digest = fetch("/f");
        ASSERT_TRUE(digest) << digest.error().message;
        EXPECT_EQ(slurp(dest), c.answer.body);
        // The returned digest must match the external tool's digest of the saved file.
        EXPECT_EQ(*digest, sha256sum(dest));

        auto p = progress_of(h.sink);
        ASSERT_GE(p.size(), 2u);
        EXPECT_EQ(p.front(), 0.0);
        EXPECT_EQ(p.back(), 1.0);
        if (!c.expect_fractions) {
            EXPECT_EQ(p.size(), 2u);
            continue;
        }
        // More than three events means at least two chunk events between the first and the last.
        ASSERT_GT(p.size(), 3u) << "one event per chunk";
        for (std::size_t i = 1; i + 1 < p.size(); ++i) {
            EXPECT_GT(p[i], 0.0);
            EXPECT_LE(p[i], 1.0);
            // Each fraction is positive, at most 1.0, and no smaller than the one before it.
            EXPECT_GE(p[i], p[i - 1]);
        }
    }
}

TEST_F(DownloadFixture, FailuresAreNamedAndNeverSaveAnErrorPage) {
    // A port with nobody listening: bind one, then let it go.
    int dead_port = 0;
    {
        // Binding port 0 lets the kernel pick a free loopback port, getsockname reads which one,
        // and closing the socket leaves it with no listener, so connecting to it is refused.
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
        dead_port = ntohs(addr.sin_port);
        ::close(fd);
    }
    server.set("/missing-page", Answer(404, "<html>not here</html>"));
    server.set("/oops", Answer(500, "server error").without_length());
    // Redirects are followed to https only; a plain-http target stays unfollowed.
    server.set("/moved", Answer(302).redirect(server.origin() + "/f"));
    server.set("/f", ok("payload"));

    struct Case {
        const char* what;
        std::string url;
        int kind;
        std::string message;
    };
    // Each failure is a NetworkError whose message begins 'Failed to download <url>: '. For the
    // refused connection only that prefix is fixed, so each row's message is compared as a prefix.
    const std::vector<Case> cases = {
        {"404", server.origin() + "/missing-page", ProjectError::NetworkError,
         "Failed to download " + server.origin() + "/missing-page: HTTP status 404"},
        {"500 without length", server.origin() + "/oops", ProjectError::NetworkError,
         "Failed to download " + server.origin() + "/oops: HTTP status 500"},
        {"redirect to plain http", server.origin() + "/moved", ProjectError::NetworkError,
         "Failed to download " + server.origin() +
             "/moved: refused a redirect to a location that is not https"},
        {"nothing listening", "http://127.0.0.1:" + std::to_string(dead_port) + "/f",
         ProjectError::NetworkError,
         "Failed to download http://127.0.0.1:" + std::to_string(dead_port) + "/f: "},
        {"plain http off loopback", "http://example.invalid/f", ProjectError::NetworkError,
         "Failed to download http://example.invalid/f: refusing insecure URL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        h.sink.clear();
        auto r = setup::download_file(h.ctx, c.url, dest, "Downloading Go", 2, 8);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind, c.kind);
        EXPECT_EQ(r.error().message.substr(0, c.message.size()), c.message);
        // No file is left behind, so an error page such as the 404 body is never saved.
        EXPECT_FALSE(fs::exists(dest));
        EXPECT_EQ(progress_of(h.sink), std::vector<double>{0.0})
            << "no completion event after a failure";
    }
}

TEST_F(DownloadFixture, BrokenStreamAndUnwritableDestination) {
    // The server stops after 100000 of the 300000 bytes.
    server.set("/cut", ok(big_body()).cut(100000));
    auto broken = fetch("/cut");
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().kind, ProjectError::NetworkError);
    EXPECT_TRUE(broken.error().message.starts_with("Download stream error: "))
        << broken.error().message;
    // The download never reports completion.
    EXPECT_NE(progress_of(h.sink).back(), 1.0);

    server.set("/f", ok("payload"));
    // The parent directory does not exist, so creating the file fails, and that is reported as an
    // IoError rather than a NetworkError.
    fs::path nowhere = h.paths.root() / "no-such-dir" / "go.tar.gz";
    auto unwritable =
        setup::download_file(h.ctx, server.origin() + "/f", nowhere, "Downloading Go", 2, 8);
    ASSERT_FALSE(unwritable);
    EXPECT_EQ(unwritable.error().kind, ProjectError::IoError);
    EXPECT_TRUE(
        unwritable.error().message.starts_with("Failed to create file " + nowhere.string() + ": "));
}

// A byte now and then keeps the stall limit from firing; the limit of the whole download
// ends it.
TEST_F(DownloadFixture, ATrickleEndsAtTheDownloadLimit) {
    Answer trickle;
    trickle.trickle_every = std::chrono::milliseconds(20);
    server.set("/slow", trickle);
    DownloadOptions options;
    // The default total limit is kDownloadTimeLimit; it is lowered to 200 ms, and that value
    // appears in the expected message.
    EXPECT_EQ(options.time_limit, kDownloadTimeLimit);
    options.time_limit = std::chrono::milliseconds(200);
    auto got = download(server.origin() + "/slow", options);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, DownloadFailure::Transport);
    EXPECT_EQ(describe(got.error()), "the transfer did not end within 200 ms, its limit in all");
}

// curl's own clock may find the whole-transfer limit passed a moment before ours does; a
// timeout well before the limit is a stall or connect limit.
TEST(TimeLimitPassed, NamesTheTotalLimitOnlyForATimeoutThatReachedIt) {
    using std::chrono::milliseconds;
    // A single fixed now, so each start time is exactly elapsed milliseconds before it.
    const auto now = std::chrono::steady_clock::now();
    const std::string total = "the transfer did not end within 200 ms, its limit in all";
    struct Case {
        CURLcode rc;
        milliseconds elapsed;
        milliseconds limit;
        std::optional<std::string> want;
    };
    // A timeout after 250 ms, or after 199 ms, against a 200 ms limit names the total limit; the
    // 199 ms row covers curl's clock running slightly ahead. A timeout after only 100 ms is not
    // named. CURLE_OK never is, and neither is anything under a limit of 0.
    const std::vector<Case> cases = {
        {CURLE_OPERATION_TIMEDOUT, milliseconds(250), milliseconds(200), total},
        {CURLE_OPERATION_TIMEDOUT, milliseconds(199), milliseconds(200), total},
        {CURLE_OPERATION_TIMEDOUT, milliseconds(100), milliseconds(200), std::nullopt},
        {CURLE_OK, milliseconds(250), milliseconds(200), std::nullopt},
        {CURLE_OPERATION_TIMEDOUT, milliseconds(250), milliseconds(0), std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(time_limit_passed(c.rc, now - c.elapsed, c.limit), c.want)
            << c.rc << " after " << c.elapsed.count() << " ms";
}

// An origin that sends more than any archive, declared up front or not, is cut off at the
// download's size limit; no more than the limit reaches the caller.
TEST_F(DownloadFixture, ABodyPastTheSizeLimitEndsTheDownload) {
    Answer endless;
    // 2^40 bytes sent chunked, without a declared length, far past any limit, so only the size
    // limit can end it.
    endless.chunked_bytes = std::uint64_t{1} << 40;
    server.set("/endless", endless);
    server.set("/declared", ok(std::string(100, 'x')));
    for (const char* path : {"/endless", "/declared"}) {
        SCOPED_TRACE(path);
        DownloadOptions options;
        EXPECT_EQ(options.max_bytes, kDownloadMaxBytes);
        // /declared carries 100 bytes against a 99-byte limit, one over. /endless gets 1 MiB
        // before it is cut.
        options.max_bytes = path == std::string_view("/declared") ? 99 : 1 << 20;
        std::uint64_t delivered = 0;
        options.on_chunk = [&](std::string_view chunk, std::uint64_t) {
            delivered += chunk.size();
            return true;
        };
        auto got = download(server.origin() + path, options);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().kind, DownloadFailure::TooLarge);
        EXPECT_EQ(describe(got.error()),
                  fmt::format("response larger than {} bytes", options.max_bytes));
        // Bytes passed to on_chunk never exceed the limit, whether the excess is declared up front
        // or only seen while streaming.
        EXPECT_LE(delivered, options.max_bytes);
    }
    // A 100-byte body is accepted with a 100-byte limit, so a body exactly at the limit passes.
    auto text = download_text(server.origin() + "/declared", 100);
    ASSERT_TRUE(text) << describe(text.error());
    EXPECT_EQ(text->size(), 100u);
}

TEST(Checksums, DigestIsFoundForTheNamedFileOnly) {
    const std::string a(64, 'a');
    const std::string b(64, 'b');
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    struct Case {
        const char* what;
        std::string text;
        std::optional<std::string> expect;
    };
    // A bare digest counts only when it is the only line. A listed digest needs the exact file
    // name, optionally marked with '*', must be 64 hex characters, and is returned in lower case.
    const std::vector<Case> cases = {
        {"bare digest", a + "\n", a},
        {"bare digest without newline", a, a},
        {"list with the name", b + "  other.tar.gz\n" + a + "  node.tar.gz\n", a},
        {"binary marker", a + " *node.tar.gz\n", a},
        {"upper-case digest", upper + "  node.tar.gz\n",
         "abcdef0123456789abcdef0123456789abcdef0123456789abcdef0123456789"},
        {"name not listed", b + "  other.tar.gz\n", std::nullopt},
        {"name is only a prefix", a + "  node.tar.gz.sig\n", std::nullopt},
        {"two bare digests", a + "\n" + b + "\n", std::nullopt},
        {"short digest", "abc123  node.tar.gz\n", std::nullopt},
        {"an error page", "<html>Not Found</html>", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(find_sha256(c.text, "node.tar.gz"), c.expect);
    }
}

TEST(Checksums, KnownDigests) {
    // The expected values are the standard SHA-256 digests of empty input and of 'abc'. Feeding
    // 'a' then 'bc' must give the same digest as 'abc' in one piece.
    Sha256 empty;
    EXPECT_EQ(empty.hex_digest(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    Sha256 split;
    split.update("a");
    split.update("bc");
    EXPECT_EQ(split.hex_digest(),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

}  // namespace
}  // namespace zorvik::test
