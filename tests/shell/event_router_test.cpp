/*
 * Tests EventRouter, which passes events to a delivery callback only for names being listened to.
 * Events for other names wait in per-name queues, which listen() flushes in emit order. The queues
 * are capped per name and in the number of names. Transient events are dropped when nobody
 * listens. unlisten() and page_reset() both make events for a name wait again.
 */
#include "shell/event_router.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace zorvik::shell {
namespace {

using Delivered = std::vector<std::pair<std::string, std::string>>;

// The callback captures this, so a fixture must stay where it was built. The router is given 3 and
// 2, which the tests below use as queue limits.
struct RouterFixture {
    Delivered out;
    EventRouter router{
        [this](const std::string& n, const std::string& p) { out.emplace_back(n, p); }, 3, 2};
};

TEST(EventRouter, EventsBeforeTheFirstListenerWaitAndArriveInOrder) {
    RouterFixture f;
    f.router.emit("deep-link-received", "\"a\"");
    f.router.emit("other", "1");
    f.router.emit("deep-link-received", "\"b\"");
    EXPECT_TRUE(f.out.empty());

    f.router.listen("deep-link-received");
    // Listening flushes only that name's queue; "other" keeps its one event.
    EXPECT_EQ(f.out, (Delivered{{"deep-link-received", "\"a\""}, {"deep-link-received", "\"b\""}}));
    EXPECT_EQ(f.router.pending("deep-link-received"), 0u);
    EXPECT_EQ(f.router.pending("other"), 1u);

    f.router.emit("deep-link-received", "\"c\"");  // listening now: straight through
    EXPECT_EQ(f.out.back(), (std::pair<std::string, std::string>{"deep-link-received", "\"c\""}));
}

TEST(EventRouter, QueuesAreBoundedPerNameAndInNames) {
    RouterFixture f;  // 3 per name, 2 names
    // Five emits against a cap of three leave the newest three, "2" to "4", as the check on g
    // shows.
    for (int i = 0; i < 5; ++i) f.router.emit("a", std::to_string(i));
    EXPECT_EQ(f.router.pending("a"), 3u);
    f.router.emit("b", "b0");
    f.router.emit("c", "c0");  // a third name: the longest-waiting name ("a") goes
    EXPECT_EQ(f.router.pending("a"), 0u);
    EXPECT_EQ(f.router.pending("b"), 1u);
    EXPECT_EQ(f.router.pending("c"), 1u);

    f.router.listen("b");
    f.router.emit("d", "d0");  // "b" left the queue when it was delivered: room for "d"
    EXPECT_EQ(f.router.pending("c"), 1u);
    EXPECT_EQ(f.router.pending("d"), 1u);

    RouterFixture g;
    for (int i = 0; i < 5; ++i) g.router.emit("a", std::to_string(i));
    g.router.listen("a");
    EXPECT_EQ(g.out, (Delivered{{"a", "2"}, {"a", "3"}, {"a", "4"}}));  // the newest survive
}

TEST(EventRouter, TransientEventsAreNeverQueued) {
    RouterFixture f;
    f.router.emit_transient("log://log", "1");
    f.router.listen("log://log");
    EXPECT_TRUE(f.out.empty());
    f.router.emit_transient("log://log", "2");
    EXPECT_EQ(f.out, (Delivered{{"log://log", "2"}}));
}

TEST(EventRouter, UnlistenAndANewPageMakeEventsWaitAgain) {
    RouterFixture f;
    f.router.listen("x");
    f.router.unlisten("x");
    // After unlisten, "1" is queued rather than delivered.
    f.router.emit("x", "1");
    EXPECT_TRUE(f.out.empty());
    EXPECT_EQ(f.router.pending("x"), 1u);

    f.router.listen("x");
    // The reset drops the listener: "2" then waits until the listen below, which delivers it after
    // "1".
    f.router.page_reset();
    f.router.emit("x", "2");
    EXPECT_EQ(f.out, (Delivered{{"x", "1"}}));
    EXPECT_FALSE(f.router.listening("x"));
    f.router.listen("x");
    EXPECT_EQ(f.out, (Delivered{{"x", "1"}, {"x", "2"}}));
}

}  // namespace
}  // namespace zorvik::shell
