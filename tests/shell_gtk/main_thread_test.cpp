#include <glib.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "shell/gtk/shell.hpp"

namespace zorvik::shell {
namespace {

// Runs the default main context on this thread until `done` or the deadline.
bool iterate_until(const std::function<bool()>& done,
                   std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!done() && std::chrono::steady_clock::now() < end)
        g_main_context_iteration(nullptr, FALSE);
    return done();
}

TEST(RunOnMain, WorkFromOtherThreadsRunsOnTheLoopThreadInOrderEvenBeforeTheLoopRuns) {
    const auto main_id = std::this_thread::get_id();
    std::vector<int> order;  // touched only on the loop thread
    std::atomic<int> off_main{0};
    std::thread worker([&] {
        for (int i = 0; i < 50; ++i) {
            run_on_main([&, i] {
                if (std::this_thread::get_id() != main_id) off_main++;
                order.push_back(i);
            });
        }
    });
    worker.join();  // all queued while nobody iterates the loop
    ASSERT_TRUE(iterate_until([&] { return order.size() == 50; }));
    EXPECT_EQ(off_main.load(), 0);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
}

TEST(RunOnMain, RunsAtOnceWhenCalledFromTheLoopItself) {
    bool inner = false, after_inner = false;
    bool outer = false;
    run_on_main([&] {
        outer = true;
        run_on_main([&] { inner = true; });
        after_inner = inner;  // already ran: no round through the loop
    });
    ASSERT_TRUE(iterate_until([&] { return outer; }));
    EXPECT_TRUE(after_inner);
}

}  // namespace
}  // namespace zorvik::shell
