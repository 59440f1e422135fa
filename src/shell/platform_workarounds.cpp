#include "shell/platform_workarounds.hpp"

#include <cstdlib>
#include <filesystem>

namespace tavrino::shell {

void apply_platform_workarounds() {
    // The DMA-BUF renderer draws a blank window with NVIDIA's proprietary driver.
    std::error_code ec;
    if (std::filesystem::exists("/proc/driver/nvidia/version", ec)) {
        setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", /*overwrite=*/0);
    }
}

}  // namespace tavrino::shell
