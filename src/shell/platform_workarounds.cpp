#include "shell/platform_workarounds.hpp"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

namespace tavrino::shell {
namespace {

// Set by apply_platform_workarounds; a view made without it keeps WebKit's own choice.
bool g_software_compositing = false;

bool env_says_software() {
    const char* always = std::getenv("LIBGL_ALWAYS_SOFTWARE");
    if (always && *always && std::strcmp(always, "0") != 0 && std::strcmp(always, "false") != 0) return true;
    const char* gallium = std::getenv("GALLIUM_DRIVER");
    if (gallium) {
        std::string_view g = gallium;
        if (g == "llvmpipe" || g == "softpipe" || g == "swrast") return true;
    }
    return false;
}

// Devices that offer a render node but no rendering hardware.
bool virtual_driver(const std::filesystem::path& root, const std::string& node) {
    std::error_code ec;
    auto driver = std::filesystem::read_symlink(root / "sys/class/drm" / node / "device/driver", ec);
    if (ec) return false;  // no sysfs entry to say otherwise: take the node as a device
    const std::string name = driver.filename().string();
    return name == "vgem" || name == "vkms";
}

}  // namespace

bool has_usable_gpu(const std::filesystem::path& root) {
    if (env_says_software()) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(root / "dev/dri", ec)) {
        const std::string node = entry.path().filename().string();
        if (node.rfind("renderD", 0) != 0) continue;
        if (::access(entry.path().c_str(), R_OK | W_OK) != 0) continue;
        if (!virtual_driver(root, node)) return true;
    }
    return false;
}

void apply_platform_workarounds() {
    // The DMA-BUF renderer draws a blank window with NVIDIA's proprietary driver.
    std::error_code ec;
    if (std::filesystem::exists("/proc/driver/nvidia/version", ec)) {
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
    }
    // Without a GPU, WebKit's accelerated path renders through Mesa in software and hands every
    // frame over as a buffer: a new window's first frames come most of a second late and the
    // web process holds far more memory. Drawing without the compositor is quicker there.
    g_software_compositing = !has_usable_gpu();
    if (g_software_compositing) setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
}

void apply_view_workarounds(WebKitSettings* settings) {
    if (g_software_compositing) {
        webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    }
}

}  // namespace tavrino::shell
