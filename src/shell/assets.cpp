/*
 * Turns a requested path into an entry of the embedded table by a linear search, and unpacks an
 * entry's Brotli data into a string of the size recorded for it.
 */
#include "shell/assets.hpp"

#include <brotli/decode.h>

#include <stdexcept>

namespace tavrino::shell {

const UiAssetTable& UiAssetTable::embedded() {
    static const UiAssetTable table(generated::kUiBuild);
    return table;
}

const UiAsset* UiAssetTable::find(std::string_view path) const noexcept {
    // Cuts at whichever mark comes first: "/index.html?v=1#top" is looked up as "/index.html", and
    // "?v=1" alone becomes the start page.
    auto cut = path.find_first_of("?#");
    if (cut != std::string_view::npos) path = path.substr(0, cut);
    if (path.empty() || path == "/") path = "/index.html";
    for (const auto& a : assets_) {
        if (path == a.path) return &a;
    }
    return nullptr;
}

std::string decompress(const UiAsset& asset) {
    std::string out(asset.size, '\0');
    std::size_t out_size = asset.size;
    auto rc = BrotliDecoderDecompress(asset.compressed_size, asset.data, &out_size,
                                      reinterpret_cast<uint8_t*>(out.data()));
    // A stream that yields fewer bytes than recorded is damaged too; one that would yield more
    // fails in the decoder, which stops at out_size.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != asset.size) {
        throw std::runtime_error(std::string("damaged embedded asset ") + asset.path);
    }
    return out;
}

}  // namespace tavrino::shell
