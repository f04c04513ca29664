/*
 * Looks up and unpacks the compiled-in interface files. find_asset binary-searches a table that
 * must be sorted by path. decode_asset inflates one Brotli stream and checks the result against
 * the recorded size. asset_key turns a request path into the table's key form before the lookup.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zorvik::shell {

const EmbeddedAsset* find_asset(std::string_view path, std::span<const EmbeddedAsset> table) {
    // lower_bound compares by path alone, so the table must be sorted with string_view ordering.
    // It returns the first entry not less than `path`, which is then checked for equality.
    auto it =
        std::lower_bound(table.begin(), table.end(), path,
                         [](const EmbeddedAsset& a, std::string_view p) { return a.path < p; });
    if (it == table.end() || it->path != path) return nullptr;
    return &*it;
}

std::expected<std::string, std::string> decode_asset(const EmbeddedAsset& asset) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::unexpected("out of memory");
    // One spare byte: a stream that decodes to more than the recorded size is caught.
    std::string out(asset.size + 1, '\0');
    const uint8_t* next_in = asset.packed.data();
    std::size_t avail_in = asset.packed.size();
    auto* next_out = reinterpret_cast<uint8_t*>(out.data());
    std::size_t avail_out = out.size();
    // A single call takes the whole input, so success requires the whole stream to end within size
    // + 1 bytes.
    BrotliDecoderResult r = BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in,
                                                          &avail_out, &next_out, nullptr);
    std::size_t produced = out.size() - avail_out;
    // For a recorded size of 100, a stream that yields 101 bytes fills the spare byte and fails,
    // and so does one that yields 99.
    if (r != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0 || produced != asset.size) {
        return std::unexpected(std::string("damaged embedded file ") + std::string(asset.path));
    }
    out.resize(produced);
    return out;
}

std::string asset_key(std::string_view request_path) {
    // "app.js" gets a leading slash and becomes "/app.js". A path that already starts with one is
    // kept as is.
    if (request_path.empty() || request_path == "/") return "/index.html";
    if (request_path.front() != '/') return "/" + std::string(request_path);
    return std::string(request_path);
}

}  // namespace zorvik::shell
