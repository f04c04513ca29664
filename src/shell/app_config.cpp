#include "shell/app_config.hpp"

#include <fmt/format.h>

namespace zorvik::shell {

std::string content_security_policy(std::string_view service_base_url) {
    // No 'unsafe-inline' for scripts: the built page has none, and the bridge arrives as a user
    // script, which the policy does not govern. Calls to the native side go through a script
    // message handler, so connect-src needs no scheme of its own for them.
    std::string connect = "'self' http://localhost:*";
    if (!service_base_url.empty()) connect += fmt::format(" {}", service_base_url);
    return fmt::format(
        "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
        "img-src 'self' data: https:; font-src 'self' data:; connect-src {}; frame-src "
        "http://localhost:*",
        connect);
}

AppConfig build_app_context(const Settings& settings) {
    AppConfig config;
    config.csp = content_security_policy(settings.get("SERVICE_BASE_URL"));
    config.assets = embedded_assets();
    return config;
}

}  // namespace zorvik::shell
