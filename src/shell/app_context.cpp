/*
 * Assembles the application context in memory: package data, one window entry, build addresses,
 * icons, permissions, UI assets and script digests. The build function fills a fresh context from
 * literals and from the asset table and build output handed to it, sending the version and
 * development address through strict parsers that throw std::runtime_error on malformed text. The
 * default icon is computed pixel by pixel rather than loaded. Once built, the context is queried
 * by window label or script path; an unknown label throws, while an unknown path gives a null
 * pointer.
 */
#include "shell/app_context.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace tavrino::shell {
namespace {

std::uint64_t read_number(std::string_view part, std::string_view whole) {
    std::uint64_t v = 0;
    auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), v);
    // Parsing must consume the whole part, so "3.4", "-1" and an overflowing number all fail; "0"
    // passes but "01" does not.
    if (part.empty() || ec != std::errc() || end != part.data() + part.size() ||
        (part.size() > 1 && part[0] == '0')) {
        throw std::runtime_error("invalid version " + std::string(whole));
    }
    return v;
}

}  // namespace

// Peels the text from the right: build metadata, then pre-release, then three numbers.
// "1.2.3-rc.1+b-7" gives build "b-7", pre-release "rc.1" and 1, 2, 3.
SemVer parse_semver(std::string_view text) {
    SemVer v;
    std::string_view rest = text;
    // The plus must be cut before the dash is sought, because build metadata may itself contain a
    // dash: "1.2.3+b-7" has no pre-release.
    if (auto plus = rest.find('+'); plus != std::string_view::npos) {
        v.build = std::string(rest.substr(plus + 1));
        rest = rest.substr(0, plus);
        if (v.build.empty()) throw std::runtime_error("invalid version " + std::string(text));
    }
    if (auto dash = rest.find('-'); dash != std::string_view::npos) {
        v.pre_release = std::string(rest.substr(dash + 1));
        rest = rest.substr(0, dash);
        if (v.pre_release.empty()) throw std::runtime_error("invalid version " + std::string(text));
    }
    auto d1 = rest.find('.');
    auto d2 = d1 == std::string_view::npos ? d1 : rest.find('.', d1 + 1);
    if (d2 == std::string_view::npos) throw std::runtime_error("invalid version " + std::string(text));
    v.major = read_number(rest.substr(0, d1), text);
    v.minor = read_number(rest.substr(d1 + 1, d2 - d1 - 1), text);
    v.patch = read_number(rest.substr(d2 + 1), text);
    return v;
}

HttpAddress parse_http_address(std::string_view text) {
    HttpAddress a;
    auto sep = text.find("://");
    if (sep == std::string_view::npos) throw std::runtime_error("invalid address " + std::string(text));
    a.scheme = std::string(text.substr(0, sep));
    if (a.scheme != "http" && a.scheme != "https") throw std::runtime_error("invalid address " + std::string(text));
    std::string_view rest = text.substr(sep + 3);
    if (auto slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(0, slash);
    auto colon = rest.rfind(':');
    std::string_view host = colon == std::string_view::npos ? rest : rest.substr(0, colon);
    if (host.empty()) throw std::runtime_error("invalid address " + std::string(text));
    a.host = std::string(host);
    a.port = a.scheme == "https" ? 443 : 80;
    if (colon != std::string_view::npos) {
        std::string_view port = rest.substr(colon + 1);
        // Parsed wider than the 16-bit result so that 65536 is seen and refused instead of
        // wrapping to 0 in the cast below.
        unsigned v = 0;
        auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
        if (port.empty() || ec != std::errc() || end != port.data() + port.size() || v == 0 || v > 65535) {
            throw std::runtime_error("invalid address " + std::string(text));
        }
        a.port = static_cast<std::uint16_t>(v);
    }
    return a;
}

// The window icon: a dark rounded square carrying the mark of the wordmark, three equal bars in
// the accent colour. The wordmark draws them 32 wide and 6 high with corner radius 2 at y 8, 17
// and 26; here they keep those proportions at two thirds of the size, centred, so each bar is
// four pixels high with two pixels between them. Drawn with 4x4 supersampling so the curved
// corners and bar ends are smooth.
WindowIcon draw_window_icon() {
    WindowIcon icon;
    struct RoundRect {
        double x0, y0, x1, y1, r;
        bool contains(double x, double y) const {
            if (x < x0 || x > x1 || y < y0 || y > y1) return false;
            // Clamping finds the nearest point of the rectangle shrunk by r on every side; the
            // sample is inside when it lies within r of that point. This needs r to be at most
            // half the shorter side, or the clamp bounds cross.
            double cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
            return (x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r;
        }
    };
    // Shapes are in pixel units on a 32 by 32 canvas, so they fill the icon only while
    // kWindowIconSize is 32.
    const RoundRect square{0, 0, 32, 32, 7};
    constexpr double kScale = 2.0 / 3.0;
    constexpr double kMarkWidth = 32 * kScale, kMarkHeight = (26 + 6 - 8) * kScale;
    constexpr double kLeft = (32 - kMarkWidth) / 2, kTop = (32 - kMarkHeight) / 2;
    RoundRect bars[3];
    for (int i = 0; i < 3; ++i) {
        // The step of 9 is the distance between bar tops in the wordmark. With kTop at 8, the bars
        // start at 8, 14 and 20 and the last ends at 24.
        double top = kTop + 9 * i * kScale;
        bars[i] = {kLeft, top, kLeft + kMarkWidth, top + 6 * kScale, 2 * kScale};
    }
    const double dark[3] = {0x1e, 0x1e, 0x1e}, accent[3] = {0x00, 0x7a, 0xcc};
    constexpr int kSamples = 4;
    for (int py = 0; py < kWindowIconSize; ++py) {
        for (int px = 0; px < kWindowIconSize; ++px) {
            int in_square = 0, in_bar = 0;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    double x = px + (sx + 0.5) / kSamples, y = py + (sy + 0.5) / kSamples;
                    if (!square.contains(x, y)) continue;
                    ++in_square;
                    for (const auto& b : bars) {
                        if (b.contains(x, y)) {
                            ++in_bar;
                            break;
                        }
                    }
                }
            }
            std::uint8_t* p = &icon.rgba[(py * kWindowIconSize + px) * 4];
            // Nothing is written for such a pixel, so its transparency rests on the initial
            // contents of icon.rgba.
            if (in_square == 0) continue;  // transparent
            // Dividing by the samples inside the square, not by all 16, keeps edge colours
            // undarkened; alpha alone carries the coverage. With 8 of 16 samples inside, alpha is
            // 128.
            double t = static_cast<double>(in_bar) / in_square;
            for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::lround(dark[c] + (accent[c] - dark[c]) * t));
            p[3] = static_cast<std::uint8_t>(std::lround(255.0 * in_square / (kSamples * kSamples)));
        }
    }
    return icon;
}

const WindowConfig& AppContext::window(std::string_view label) const {
    for (const auto& w : windows) {
        if (w.label == label) return w;
    }
    throw std::runtime_error("no window labelled " + std::string(label));
}

// The pointer refers into the scripts vector, so adding or removing entries can invalidate it.
// With duplicate paths the first entry wins.
const ScriptDigest* ContentSecurity::find(std::string_view path) const noexcept {
    for (const auto& s : scripts) {
        if (s.path == path) return &s;
    }
    return nullptr;
}

std::unique_ptr<AppContext> build_app_context(const UiAssetTable& assets, const UiBuildOutput& build) {
    auto ctx = std::make_unique<AppContext>();

    auto& pkg = ctx->package;
    pkg.product_name = "Tavrino";
    pkg.version_text = "0.4.1";
    // Derived from the text above so the two cannot disagree; a malformed literal makes the whole
    // build throw.
    pkg.version = parse_semver(pkg.version_text);
    pkg.authors = {"you"};
    pkg.description = "Tavrino \u2014 A native database client";
    pkg.package_name = "tavrino-db";
    pkg.identifier = "dev.tavrino.app";

    ctx->windows.push_back({"main", "index.html", "Tavrino", 800.0, 600.0});

    ctx->build.dev_url = parse_http_address("http://localhost:1420");
    ctx->build.frontend_dist = "../dist";

    ctx->bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                         "icons/icon.ico"};
    ctx->default_window_icon = draw_window_icon();
    ctx->permissions = application_permissions();
    // Only the address is kept, so the table must outlive the context.
    ctx->assets = &assets;
    for (std::size_t i = 0; i < build.script_count; ++i) {
        ctx->content_security.scripts.push_back({build.scripts[i].path, build.scripts[i].sha256});
    }
    return ctx;
}

std::unique_ptr<AppContext> build_app_context() {
    return build_app_context(UiAssetTable::embedded(), generated::kUiBuild);
}

}  // namespace tavrino::shell
