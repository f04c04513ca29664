// Where WebKit paints the page. On a software GL driver its GPU painting runs through the
// emulated GPU, compiling shaders for each new kind of drawing (over a second for the first
// screen with a cold shader cache), so there the page is painted on the CPU; compositing stays
// on GL as before.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace zorvik::shell {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// Whether WebKit should paint on the CPU: the GL driver is a software rasterizer (Mesa is told
// so by LIBGL_ALWAYS_SOFTWARE or GALLIUM_DRIVER, or there is no GPU render node) and the user
// has not chosen for themselves (WEBKIT_SKIA_ENABLE_CPU_RENDERING set, to any value).
bool paint_on_cpu(const EnvLookup& env, bool has_render_node);

// Applies paint_on_cpu to this process's environment, which the web processes inherit. Before
// the first web context.
void choose_painting();

}  // namespace zorvik::shell
