// The fixed description of the application that the shell starts with: who it is, its one
// window, the page's files, what the page may call on the shell, and the icons. Pure data, no
// GTK: it is built on its own thread before the event loop starts.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "shell/assets.hpp"
#include "shell/permissions.hpp"

namespace tavrino::shell {

struct SemVer {
    std::uint64_t major = 0, minor = 0, patch = 0;
    std::string pre_release, build;
};
SemVer parse_semver(std::string_view text);  // throws on a malformed version

struct HttpAddress {
    std::string scheme, host;
    std::uint16_t port = 0;
};
HttpAddress parse_http_address(std::string_view text);  // throws on a malformed address

struct PackageInfo {
    std::string product_name;
    std::string version_text;
    SemVer version;
    std::vector<std::string> authors;
    std::string description;
    std::string package_name;
    std::string identifier;  // reverse-DNS; names the per-application data directory
};

struct WindowConfig {
    std::string label;
    std::string url;  // start page, from the embedded assets
    std::string title;
    double width = 0;
    double height = 0;
};

struct BuildSettings {
    HttpAddress dev_url;  // a development build's page server; release builds never use it
    std::string frontend_dist;
};

inline constexpr int kWindowIconSize = 32;
struct WindowIcon {
    int width = kWindowIconSize, height = kWindowIconSize;
    std::array<std::uint8_t, kWindowIconSize * kWindowIconSize * 4> rgba{};  // 8-bit RGBA
};
WindowIcon draw_window_icon();

struct ScriptDigest {
    std::string path;
    std::string sha256;  // "'sha256-...'", 53 characters
};

struct ContentSecurity {
    // No policy is configured; the digests of every script file are kept for one.
    std::string policy;  // empty
    std::vector<ScriptDigest> scripts;  // the main module first, then the lazily loaded modules

    // The digest of the script at `path`, or nullptr when it is not a script of the page.
    const ScriptDigest* find(std::string_view path) const noexcept;
};

struct AppContext {
    PackageInfo package;
    std::vector<WindowConfig> windows;
    BuildSettings build;
    std::vector<std::string> bundle_icons;
    WindowIcon default_window_icon;
    PermissionSet permissions;
    const UiAssetTable* assets = nullptr;
    ContentSecurity content_security;
    // The shell offers no script global of its own: the page talks to the bridge directly.
    bool inject_global_api = false;

    const WindowConfig& window(std::string_view label) const;  // throws when there is none
};

// The constant application context; throws only for malformed configuration values.
std::unique_ptr<AppContext> build_app_context();

// The same, over another build of the page (tests).
std::unique_ptr<AppContext> build_app_context(const UiAssetTable& assets, const UiBuildOutput& build);

}  // namespace tavrino::shell
