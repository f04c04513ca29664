#include "shell/first_frame.hpp"

#include <gtest/gtest.h>

namespace zorvik::shell {
namespace {

TEST(FirstFrame, TheSavedThemeDecidesTheFirstFramesAndSystemFollowsTheDesktop) {
    struct Case {
        const char* theme;
        bool desktop_dark;
        bool dark;
        const char* on_root;
    };
    for (const Case& c :
         {Case{"dark", false, true, "\"dark\""}, Case{"light", true, false, "\"light\""},
          Case{"system", true, true, "\"system\""}, Case{"system", false, false, "\"system\""},
          // A value the preferences never write is the system's theme, and never
          // reaches the script as text of its own.
          Case{"\"; alert(1); \"", true, true, "\"system\""}}) {
        EXPECT_EQ(shows_dark(c.theme, c.desktop_dark), c.dark) << c.theme;
        const std::string script = first_frame_script(c.theme);
        EXPECT_NE(script.find(std::string("theme = ") + c.on_root), std::string::npos) << script;
        EXPECT_EQ(script.find("alert"), std::string::npos);
    }
}

}  // namespace
}  // namespace zorvik::shell
