#include "shell/stream_pump.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace zorvik::shell {
namespace {

std::string unbase64(const std::string& text) {
    gsize n = 0;
    guchar* raw = g_base64_decode(text.c_str(), &n);
    std::string out(reinterpret_cast<char*>(raw), n);
    g_free(raw);
    return out;
}

// Keeps every batch the pump hands out, decoded, and its completion, which the test runs
// when it chooses: a page that takes its time.
class FakePage {
  public:
    struct Call {
        std::vector<std::pair<std::string, std::string>> events;  // name, bytes
        StreamPump::Done done;
    };
    StreamPump::Send send() {
        return [this](std::vector<StreamPump::Encoded> events, bool, StreamPump::Done done) {
            Call c;
            for (auto& e : events) c.events.emplace_back(e.name, unbase64(e.base64));
            std::lock_guard lock(mu_);
            calls_.push_back(std::move(c));
            calls_.back().done = std::move(done);
            cv_.notify_all();
        };
    }
    // Waits for the next call the page has not taken yet.
    Call next() {
        std::unique_lock lock(mu_);
        EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(10), [&] { return !calls_.empty(); }));
        if (calls_.empty()) return {};
        Call c = std::move(calls_.front());
        calls_.pop_front();
        return c;
    }
    std::size_t waiting() {
        std::lock_guard lock(mu_);
        return calls_.size();
    }

  private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Call> calls_;
};

constexpr std::chrono::milliseconds kNever{0};  // no stream counts as typed into

// Declared before the pump it counts for: a pump that goes hands back what it still holds.
struct Counter {
    std::atomic<int> n{0};
    EventSink::Taken taken() {
        return [this] { ++n; };
    }
};

std::string pattern(std::size_t n, int seed) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + seed) & 0xff);
    return s;
}

TEST(StreamPump, BytesWaitForTheListenerAndArriveInOrderInBoundedEvents) {
    FakePage page;
    Counter taken;
    StreamPump pump(
        page.send(),
        {.event_bytes = 1000, .script_bytes = 2500, .in_flight = 1, .typing_window = kNever});
    std::string a = pattern(7001, 1), b = pattern(300, 2);
    pump.push("a", a.substr(0, 4000), taken.taken());
    pump.push("a", a.substr(4000), taken.taken());
    pump.push("b", b, taken.taken());
    EXPECT_EQ(pump.pending("a"), a.size());
    EXPECT_EQ(page.waiting(), 0u);  // nobody listens yet

    pump.listen("a");
    pump.listen("b");
    std::string got_a, got_b;
    while (got_a.size() < a.size() || got_b.size() < b.size()) {
        auto call = page.next();
        ASSERT_FALSE(call.events.empty());
        std::size_t total = 0;
        for (auto& [name, bytes] : call.events) {
            EXPECT_LE(bytes.size(), 1000u);
            EXPECT_FALSE(bytes.empty());
            total += bytes.size();
            (name == "a" ? got_a : got_b) += bytes;
        }
        EXPECT_LE(total, 2500u);
        EXPECT_EQ(page.waiting(), 0u);  // one call at a time
        call.done();
    }
    EXPECT_EQ(got_a, a);
    EXPECT_EQ(got_b, b);
    EXPECT_EQ(taken.n.load(), 3);
}

TEST(StreamPump, APushCountsAsTakenOnlyWhenTheCallWithItsLastByteHasRun) {
    FakePage page;
    Counter taken;
    StreamPump pump(
        page.send(),
        {.event_bytes = 100, .script_bytes = 100, .in_flight = 2, .typing_window = kNever});
    pump.listen("a");
    pump.push("a", pattern(250, 3), taken.taken());
    auto first = page.next();
    auto second = page.next();
    EXPECT_EQ(page.waiting(), 0u);  // two in flight, the rest waits
    EXPECT_EQ(pump.pending("a"), 50u);
    first.done();
    second.done();
    EXPECT_EQ(taken.n.load(), 0);
    auto third = page.next();
    EXPECT_EQ(third.events.at(0).second.size(), 50u);
    third.done();
    EXPECT_EQ(taken.n.load(), 1);
}

TEST(StreamPump, WithACallOnItsWayAFloodWaitsForAWholeCallAndSmallStreamsGoFirst) {
    FakePage page;
    StreamPump pump(
        page.send(),
        {.event_bytes = 100, .script_bytes = 1000, .in_flight = 2, .typing_window = kNever});
    pump.listen("flood");
    pump.listen("echo");
    pump.push("flood", pattern(10, 4), nullptr);
    auto first = page.next();  // idle page: a small piece goes at once
    pump.push("echo", "k", nullptr);
    pump.push("flood", pattern(40, 5), nullptr);
    EXPECT_EQ(pump.pending("echo"), 1u);  // gathers while the first call runs
    pump.push("flood", pattern(200, 6), nullptr);
    EXPECT_EQ(pump.pending("flood"), 240u);  // a full event, not yet a whole call's worth
    pump.push("flood", pattern(760, 7), nullptr);
    auto second = page.next();  // a whole call's worth: the second slot is used
    ASSERT_GE(second.events.size(), 2u);
    EXPECT_EQ(second.events[0], (std::pair<std::string, std::string>{"echo", "k"}));
    std::size_t total = 0;
    for (const auto& [name, bytes] : second.events) total += bytes.size();
    EXPECT_EQ(total, 1000u);
    EXPECT_EQ(pump.pending("flood"), 1u);
    first.done();
    second.done();
}

// Readers refill what was taken: a call that holds only some floods' events takes the others
// next, however much of the served ones is waiting again.
TEST(StreamPump, FloodsTakeTurnsWhenACallHoldsOnlySomeOfThem) {
    FakePage page;
    StreamPump pump(
        page.send(),
        {.event_bytes = 100, .script_bytes = 300, .in_flight = 1, .typing_window = kNever});
    const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f"};
    for (const auto& n : names) pump.listen(n);
    pump.listen("z");
    pump.push("z", "k", nullptr);
    auto first = page.next();  // with it on its way, every flood is waiting for the next call
    for (std::size_t i = 0; i < names.size(); ++i) {
        pump.push(names[i], pattern(1000, static_cast<int>(i)), nullptr);
    }
    first.done();
    std::set<std::string> served;
    for (int call_no = 0; call_no < 2; ++call_no) {
        auto call = page.next();
        ASSERT_EQ(call.events.size(), 3u);
        for (const auto& [name, bytes] : call.events) {
            served.insert(name);
            pump.push(name, pattern(50, 9), nullptr);
        }
        call.done();
    }
    EXPECT_EQ(served.size(), names.size());
}

TEST(StreamPump, WhileATerminalIsTypedIntoItsEchoGoesAtOnceAndFloodsShrink) {
    FakePage page;
    StreamPump pump(page.send(), {.event_bytes = 100,
                                  .script_bytes = 1000,
                                  .in_flight = 2,
                                  .small_push = 10,
                                  .typing_window = std::chrono::hours(1)});
    pump.listen("flood");
    pump.listen("echo");
    pump.push("flood", pattern(500, 7), nullptr);
    auto first = page.next();  // nobody types yet: the whole flood in one call
    EXPECT_EQ(first.events.size(), 5u);

    pump.push("echo", "k", nullptr);
    auto second = page.next();  // the echo takes the second slot at once
    ASSERT_FALSE(second.events.empty());
    EXPECT_EQ(second.events[0], (std::pair<std::string, std::string>{"echo", "k"}));

    first.done();
    pump.push("flood", pattern(500, 8), nullptr);
    pump.push("echo", "x", nullptr);  // the flood left the free slot to this echo
    auto third = page.next();
    ASSERT_FALSE(third.events.empty());
    EXPECT_EQ(third.events[0], (std::pair<std::string, std::string>{"echo", "x"}));
    std::size_t flood = 0;
    for (const auto& [name, bytes] : third.events) flood += name == "flood" ? bytes.size() : 0;
    EXPECT_LE(flood + 1, 100u);  // and goes in calls of one event meanwhile
    second.done();
    third.done();
}

TEST(StreamPump, WhileATerminalIsTypedIntoAFloodGoesInSmallerEventsInOrder) {
    FakePage page;
    StreamPump pump(page.send(), {.event_bytes = 100,
                                  .script_bytes = 1000,
                                  .in_flight = 2,
                                  .small_push = 10,
                                  .typing_window = std::chrono::hours(1),
                                  .typing_event_bytes = 30});
    pump.listen("flood");
    pump.listen("echo");
    pump.push("echo", "k", nullptr);
    page.next().done();
    std::string sent = pattern(200, 9);
    pump.push("flood", sent, nullptr);
    std::string got;
    while (got.size() < sent.size()) {
        auto call = page.next();
        ASSERT_EQ(call.events.size(), 1u);
        EXPECT_LE(call.events[0].second.size(), 30u);
        got += call.events[0].second;
        call.done();
    }
    EXPECT_EQ(got, sent);
}

std::size_t call_bytes(const FakePage::Call& call) {
    std::size_t n = 0;
    for (const auto& [name, bytes] : call.events) n += bytes.size();
    return n;
}

// Pushes of at most 10 bytes and 10 bytes in all count as typing, for the whole test.
PumpLimits flood_limits(std::chrono::milliseconds gather) {
    return {.event_bytes = 100,
            .script_bytes = 1000,
            .in_flight = 2,
            .small_push = 10,
            .typing_bytes = 10,
            .typing_window = std::chrono::hours(1),
            .flood_gather = gather};
}

// A terminal read brings what the terminal holds, a few KiB at a time in a flood as well: many
// small pushes are a flood, not somebody typing, and it goes in whole calls even with the page
// idle. A keystroke's echo still goes at once.
TEST(StreamPump, AFloodOfSmallReadsGoesInWholeCallsAndAnEchoStillGoesAtOnce) {
    FakePage page;
    StreamPump pump(page.send(), flood_limits(std::chrono::hours(1)));
    pump.listen("flood");
    pump.listen("echo");
    std::string sent = pattern(3000, 3);
    pump.push("flood", sent.substr(0, 10), nullptr);
    auto first = page.next();  // a few bytes with the page idle go at once
    EXPECT_EQ(call_bytes(first), 10u);
    for (std::size_t at = 10; at < sent.size(); at += 10)
        pump.push("flood", sent.substr(at, 10), nullptr);
    auto second = page.next();
    first.done();
    auto third = page.next();
    second.done();
    third.done();
    EXPECT_EQ(call_bytes(second), 1000u);
    EXPECT_EQ(call_bytes(third), 1000u);
    EXPECT_EQ(pump.pending("flood"), 990u);  // less than a call's worth waits, page idle or not
    EXPECT_EQ(page.waiting(), 0u);

    pump.push("echo", "k", nullptr);
    auto echo = page.next();
    ASSERT_FALSE(echo.events.empty());
    EXPECT_EQ(echo.events[0], (std::pair<std::string, std::string>{"echo", "k"}));
    std::string got;
    for (const auto* call : {&first, &second, &third, &echo}) {
        for (const auto& [name, bytes] : call->events) got += name == "flood" ? bytes : "";
    }
    echo.done();
    while (got.size() < sent.size()) {  // meanwhile the flood goes in small calls behind it
        auto call = page.next();
        ASSERT_FALSE(call.events.empty());
        EXPECT_LE(call_bytes(call), 100u);
        for (const auto& [name, bytes] : call.events) got += bytes;
        call.done();
    }
    EXPECT_EQ(got, sent);
}

TEST(StreamPump, AFloodsLastBytesGoAfterAMomentWithThePageIdle) {
    FakePage page;
    StreamPump pump(page.send(), flood_limits(std::chrono::milliseconds(1)));
    pump.listen("flood");
    pump.push("flood", pattern(600, 4), nullptr);
    auto first = page.next();  // new output goes at once
    EXPECT_EQ(call_bytes(first), 600u);
    pump.push("flood", pattern(300, 5), nullptr);
    first.done();
    auto second = page.next();
    EXPECT_EQ(call_bytes(second), 300u);
    second.done();
}

TEST(StreamPump, EndLetsUnheardBytesGoAndTheOldestIdleNameMakesRoom) {
    FakePage page;
    Counter taken;
    StreamPump pump(page.send(), {.idle_names = 2, .typing_window = kNever});
    pump.push("closed", "xyz", taken.taken());
    pump.end("closed");
    EXPECT_EQ(pump.pending("closed"), 0u);
    EXPECT_EQ(taken.n.load(), 1);  // the producer is not left waiting

    pump.push("one", "1", taken.taken());
    pump.push("two", "2", taken.taken());
    pump.push("three", "3", taken.taken());  // a third idle name: "one" goes
    EXPECT_EQ(pump.pending("one"), 0u);
    EXPECT_EQ(pump.pending("two"), 1u);
    EXPECT_EQ(taken.n.load(), 2);

    // A listened name that ends still delivers what it holds.
    pump.listen("two");
    pump.end("two");
    auto call = page.next();
    EXPECT_EQ(call.events.at(0), (std::pair<std::string, std::string>{"two", "2"}));
    call.done();
    EXPECT_EQ(taken.n.load(), 3);
}

TEST(StreamPump, ANewDocumentGetsWhatWasNotSentOnceItListens) {
    FakePage page;
    StreamPump pump(page.send(),
                    {.event_bytes = 4, .script_bytes = 4, .in_flight = 1, .typing_window = kNever});
    pump.listen("a");
    pump.push("a", "abcdefgh", nullptr);
    auto first = page.next();
    pump.page_reset();
    first.done();  // the old document ran it (or never will): either way it is gone
    EXPECT_EQ(pump.pending("a"), 4u);
    EXPECT_EQ(page.waiting(), 0u);
    pump.listen("a");
    auto second = page.next();
    EXPECT_EQ(second.events.at(0).second, "efgh");
    second.done();
}

}  // namespace
}  // namespace zorvik::shell
