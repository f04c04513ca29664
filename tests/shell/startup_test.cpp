/*
 * Starts the real binary with no display and with every XDG directory under a temporary root. It
 * then checks three results: exit code 101, the error on stderr, and one timestamped ERROR line in
 * the log file under the state directory. The log must also lack the startup line, which shows the
 * failure came before startup was logged.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "support.hpp"
#include "utils/process.hpp"

namespace zorvik {
namespace {

// The real binary, started the way a desktop session would but with no display at all.
TEST(Startup, WithoutADisplayTheAppExits101WithAMessageAndALogLine) {
    test::TempPaths paths;
    fs::create_directories(paths.root() / "runtime");
    // The runtime directory gets owner-only permissions, as desktop sessions give it.
    fs::permissions(paths.root() / "runtime", fs::perms::owner_all);
    Env env = Env::inherit();
    // With both variables gone, the app has neither an X11 nor a Wayland display to open.
    env.unset("DISPLAY").unset("WAYLAND_DISPLAY");
    env.set("HOME", (paths.root() / "home").string())
        .set("XDG_DATA_HOME", paths.data_dir().string())
        .set("XDG_STATE_HOME", (paths.root() / "state").string())
        .set("XDG_RUNTIME_DIR", (paths.root() / "runtime").string())
        .set("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    SpawnOptions opt;
    opt.argv = {ZORVIK_BINARY};
    opt.env = env;
    auto out = run_capture(opt);
    ASSERT_TRUE(out) << out.error();
    // exited is true only for a normal exit, not a signal.
    EXPECT_TRUE(out->status.exited);
    EXPECT_EQ(out->status.code, 101) << out->err;
    EXPECT_NE(out->err.find("failed to build the application: cannot open the display"),
              std::string::npos)
        << out->err;

    // The log lives under XDG_STATE_HOME in the app's own directory.
    std::ifstream log(paths.root() / "state" / "dev.zorvik.desktop" / "logs" / "zorvik.log");
    std::stringstream text;
    text << log.rdbuf();
    // The line must start with [date][time][zorvik_lib][ERROR] and end with a newline after the
    // message.
    EXPECT_TRUE(std::regex_search(
        text.str(), std::regex(R"(\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[zorvik_lib\]\[ERROR\] )"
                               R"(failed to build the application: cannot open the display\n)")))
        << text.str();
    EXPECT_EQ(text.str().find("Application starting up"), std::string::npos);
}

}  // namespace
}  // namespace zorvik
