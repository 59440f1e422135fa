// The page's files, compressed at build time and compiled into the executable. The table itself
// is generated from ui/dist by tavrino-embed (embed_assets.cpp).
#pragma once

#include <cstddef>

namespace tavrino::shell {

struct UiAsset {
    const char* path;          // as the page requests it: "/index.html", "/assets/..."
    const char* content_type;  // exact MIME type the web view needs, from the file's extension
    const unsigned char* data; // one Brotli stream
    std::size_t compressed_size;
    std::size_t size;          // size after decompression
};

// The SHA-256 text of one script file: "'sha256-" + Base64 digest + "'", 53 characters.
struct UiScriptDigest {
    const char* path;
    const char* sha256;
};

// One build of the page: every file, and the digests of every script among them.
struct UiBuildOutput {
    const UiAsset* assets;
    std::size_t asset_count;
    const char* main_module;        // the one module script index.html loads
    const UiScriptDigest* scripts;  // the main module first, then the lazily loaded modules
    std::size_t script_count;
};

namespace generated {
extern const UiBuildOutput kUiBuild;
}  // namespace generated

}  // namespace tavrino::shell
