/*
 * Checks the quit protocol. Closing the main window is refused and sends one "confirm-quit" event
 * with a null payload for each attempt until QUIT_CONFIRMED is set; after that, closing is allowed
 * without another event. The "quit_app" command logs its shutdown line and ends the process with
 * exit code 0 before its reply callback can run.
 */
#include "lib/quit.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include "commands/app.hpp"
#include "commands/registry.hpp"
#include "support/support.hpp"
#include "utils/log.hpp"

namespace zorvik {
namespace {

TEST(QuitProtocol, CloseRequestsAskForConfirmationUntilConfirmed) {
    ASSERT_FALSE(QUIT_CONFIRMED.load());
    test::RecordingSink sink;
    // Each attempt keeps the window and asks once.
    EXPECT_FALSE(on_main_window_close_request(sink));
    EXPECT_FALSE(on_main_window_close_request(sink));
    auto asked = sink.events();
    ASSERT_EQ(asked.size(), 2u);
    for (const auto& e : asked) {
        EXPECT_EQ(e.name, "confirm-quit");
        EXPECT_TRUE(e.payload.is_null());
    }

    QUIT_CONFIRMED.store(true);
    EXPECT_TRUE(on_main_window_close_request(sink));
    EXPECT_EQ(sink.events().size(), 2u);
    // QUIT_CONFIRMED is process-wide, so it is reset for the tests that follow.
    QUIT_CONFIRMED.store(false);  // this process goes on with other tests
}

TEST(QuitProtocolDeathTest, QuitAppLogsCleansUpAndExitsZero) {
    // The "threadsafe" style re-runs the test binary for the child, so the harness and task pool
    // are built fresh there.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::Harness h;
    TaskPool pool;
    Dispatcher d(h.ctx, pool);
    register_app_commands(d);
    EXPECT_EXIT(
        {
            log::set_capture([](const std::string& target, log::Level, const std::string& message) {
                std::fprintf(stderr, "%s|%s\n", target.c_str(), message.c_str());
            });
            bool answered = false;
            d.invoke("quit_app", json::object(), [&](Reply) { answered = true; });
            std::fprintf(stderr, "answered=%d\n", answered);  // never reached
            std::abort();
        },
        ::testing::ExitedWithCode(0),
        "zorvik_lib::commands::app\\|Quit confirmed — performing graceful shutdown");
}

}  // namespace
}  // namespace zorvik
