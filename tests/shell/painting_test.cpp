/*
 * Tests paint_on_cpu, which is given an environment lookup and whether a render node exists. Each
 * case lists the variables set and the expected answer. No render node, or a software rasterizer
 * named through LIBGL_ALWAYS_SOFTWARE ("1" or "true") or GALLIUM_DRIVER (llvmpipe or softpipe),
 * gives CPU painting. Any value of WEBKIT_SKIA_ENABLE_CPU_RENDERING makes the answer false.
 */
#include "shell/painting.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace zorvik::shell {
namespace {

TEST(Painting, OnTheCpuOnlyForASoftwareRasterizerAndNeverAgainstTheUsersChoice) {
    struct Case {
        // std::less<> lets find take the std::string_view name without building a std::string.
        std::map<std::string, std::string, std::less<>> env;
        bool render_node;
        bool cpu;
    };
    const Case cases[] = {
        {{}, true, false},
        {{}, false, true},
        {{{"LIBGL_ALWAYS_SOFTWARE", "1"}}, true, true},
        {{{"LIBGL_ALWAYS_SOFTWARE", "true"}}, true, true},
        {{{"LIBGL_ALWAYS_SOFTWARE", "0"}}, true, false},
        {{{"LIBGL_ALWAYS_SOFTWARE", "False"}}, true, false},
        {{{"LIBGL_ALWAYS_SOFTWARE", ""}}, true, false},
        {{{"GALLIUM_DRIVER", "llvmpipe"}}, true, true},
        {{{"GALLIUM_DRIVER", "softpipe"}}, true, true},
        {{{"GALLIUM_DRIVER", "iris"}}, true, false},
        // The user's own setting, whatever it says, is left as it is.
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "0"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}}, false, false},
        {{{"WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1"}}, true, false},
    };
    for (const Case& c : cases) {
        // The lookup answers only for names in the case's map and returns nullopt for all others.
        const EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
            auto it = c.env.find(name);
            return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
        };
        std::string shown;
        // The case's variables are joined into one line for the failure message.
        for (const auto& [k, v] : c.env) shown += k + "=" + v + " ";
        EXPECT_EQ(paint_on_cpu(env, c.render_node), c.cpu)
            << shown << "render node " << c.render_node;
    }
}

}  // namespace
}  // namespace zorvik::shell
