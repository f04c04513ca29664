/*
 * Decides from the environment and from /dev/dri whether WebKit should paint on the CPU, and when
 * it should, sets WEBKIT_SKIA_ENABLE_CPU_RENDERING to "1" for the app. choose_painting passes the
 * real environment lookup and render-node check to paint_on_cpu, which reads nothing else.
 */
#include "shell/painting.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "utils/process.hpp"

namespace zorvik::shell {

namespace {

constexpr std::string_view kCpuPainting = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

std::string lower(std::string s) {
    std::ranges::transform(s, s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

// As Mesa reads a boolean variable: set and not one of its false words.
bool mesa_true(const std::optional<std::string>& value) {
    // The compare is case-insensitive, so "FALSE" or "No" count as false, while "2" or "yes" count
    // as true.
    if (!value || value->empty()) return false;
    constexpr std::array<std::string_view, 5> kFalse{"0", "n", "no", "f", "false"};
    return std::ranges::find(kFalse, lower(*value)) == kFalse.end();
}

bool software_gallium(const std::optional<std::string>& driver) {
    if (!driver) return false;
    constexpr std::array<std::string_view, 3> kSoftware{"llvmpipe", "softpipe", "swr"};
    // Names are matched case-insensitively; an unset or other driver, such as "iris", gives false.
    return std::ranges::find(kSoftware, lower(*driver)) != kSoftware.end();
}

bool render_node_present() {
    std::error_code ec;
    // The error_code form never throws: a missing or unreadable /dev/dri ends the loop and counts
    // as no render node.
    for (std::filesystem::directory_iterator it("/dev/dri", ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->path().filename().string().starts_with("renderD")) return true;
    }
    return false;
}

std::optional<std::string> process_env(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    return value ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

bool paint_on_cpu(const EnvLookup& env, bool has_render_node) {
    // Any value, even an empty one, is left as the user set it.
    if (env(kCpuPainting)) return false;
    return mesa_true(env("LIBGL_ALWAYS_SOFTWARE")) || software_gallium(env("GALLIUM_DRIVER")) ||
           !has_render_node;
}

void choose_painting() {
    if (paint_on_cpu(process_env, render_node_present()))
        set_for_app_only(std::string(kCpuPainting), "1", false);
}

}  // namespace zorvik::shell
