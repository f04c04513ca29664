// The embedded interface: Brotli streams compiled in by zorvik_embed, decoded per request.
#pragma once

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace zorvik::shell {

struct EmbeddedAsset {
    std::string_view path;                  // request path, "/index.html"
    std::string_view content_type;          // by extension
    std::span<const unsigned char> packed;  // one Brotli stream
    std::size_t size;                       // decoded size
};

// The generated table (sorted by path).
std::span<const EmbeddedAsset> embedded_assets();

// Exact match of the request path; null when the path is not in the table.
const EmbeddedAsset* find_asset(std::string_view path,
                                std::span<const EmbeddedAsset> table = embedded_assets());

// Decodes into a new buffer; fails on a damaged stream or a size other than the recorded one.
std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset);

// Maps a request path of the app origin to a table key: "" and "/" are the start page.
std::string asset_key(std::string_view request_path);

}  // namespace zorvik::shell
