// The compiled-in configuration the shell is built from: identity, the one window, the page's
// security policy and the embedded interface. Built once at start-up, immutable afterwards.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "shell/assets.hpp"
#include "types/context.hpp"

namespace zorvik::shell {

inline constexpr std::string_view kProductName = "zorvik";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "dev.zorvik.desktop";
inline constexpr std::string_view kDescription = "zorvik desktop app";

// The page origin and the deep-link scheme.
inline constexpr std::string_view kAppScheme = "zorvik-app";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kAppOrigin = "zorvik-app://localhost";
inline constexpr std::string_view kDeepLinkScheme = "zorvik";

struct WindowConfig {
    std::string_view label = "main";
    std::string_view start_page = "index.html";
    std::string_view title = "zorvik";
    int width = 1000, height = 700;
    int min_width = 1000, min_height = 700;
    bool centered = true;
    bool decorations = false;
    bool resizable = true;
    bool file_drop = true;
};

struct AppConfig {
    WindowConfig window;
    std::string csp;  // sent with every page served from the embedded table
    std::span<const EmbeddedAsset> assets;
};

// The page's content security policy. `service_base_url` is the service's HTTPS origin.
std::string content_security_policy(std::string_view service_base_url);

AppConfig build_app_context(const Settings& settings);

}  // namespace zorvik::shell
