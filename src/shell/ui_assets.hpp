// The page's files, compressed at build time and compiled into the executable. The table itself
// is generated from ui/dist by tavrino-embed (embed_assets.cpp).
#pragma once

#include <cstddef>

namespace tavrino::shell {

struct UiAsset {
    const char* path;          // as the page requests it: "/index.html", "/assets/..."
    const char* content_type;  // exact MIME type the web view needs
    const unsigned char* data; // one Brotli stream
    std::size_t compressed_size;
    std::size_t size;          // size after decompression
};

namespace generated {
extern const UiAsset kUiAssets[];
extern const std::size_t kUiAssetCount;
extern const char kMainModulePath[];
extern const char kMainModuleSha256[];
extern const char kUrlParserPath[];
extern const char kUrlParserSha256[];
}  // namespace generated

}  // namespace tavrino::shell
