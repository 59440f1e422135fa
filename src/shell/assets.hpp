// Looks up the page's files by the path the web view requests and decompresses them.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/ui_assets.hpp"

namespace tavrino::shell {

class UiAssetTable {
public:
    UiAssetTable(const UiAsset* assets, std::size_t count) : assets_(assets, count) {}
    explicit UiAssetTable(const UiBuildOutput& build) : assets_(build.assets, build.asset_count) {}

    // The embedded table generated from the page's build output.
    static const UiAssetTable& embedded();

    // "/" and "" mean the start page; a query or fragment is ignored.
    const UiAsset* find(std::string_view path) const noexcept;
    std::span<const UiAsset> all() const noexcept { return assets_; }

private:
    std::span<const UiAsset> assets_;
};

// The plain bytes of one asset; throws when the stream is damaged.
std::string decompress(const UiAsset& asset);

}  // namespace tavrino::shell
