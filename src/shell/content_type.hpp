// Content types of the embedded files, by extension. Shared by the build-time embedding tool
// and the shell, so both agree on what a path is served as.
#pragma once

#include <string_view>

namespace zorvik::shell {

constexpr std::string_view content_type_for(std::string_view path) {
    auto slash = path.rfind('/');
    auto dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return "application/octet-stream";
    }
    std::string_view ext = path.substr(dot + 1);
    struct Entry {
        std::string_view ext, type;
    };
    constexpr Entry table[] = {
        {"html", "text/html"},       {"js", "text/javascript"}, {"mjs", "text/javascript"},
        {"css", "text/css"},         {"svg", "image/svg+xml"},  {"png", "image/png"},
        {"ico", "image/x-icon"},     {"jpg", "image/jpeg"},     {"jpeg", "image/jpeg"},
        {"webp", "image/webp"},      {"gif", "image/gif"},      {"json", "application/json"},
        {"map", "application/json"}, {"woff2", "font/woff2"},   {"woff", "font/woff"},
        {"ttf", "font/ttf"},         {"txt", "text/plain"},     {"wasm", "application/wasm"},
    };
    for (const auto& e : table) {
        if (e.ext == ext) return e.type;
    }
    return "application/octet-stream";
}

}  // namespace zorvik::shell
