// Adjustments for known WebKitGTK problems on particular systems, and the page's compositing
// chosen from what the machine has. Each is applied only where it is needed and never over a
// value the user has set.
#pragma once

#include <filesystem>

#include <webkit2/webkit2.h>

namespace tavrino::shell {

// Must run before GTK and WebKit start.
void apply_platform_workarounds();

// The settings of the one web view that depend on the machine; after apply_platform_workarounds.
void apply_view_workarounds(WebKitSettings* settings);

// True when the machine has a GPU that WebKit can draw with: a DRM render node this user may
// open, driven by a real device (not a virtual one such as vgem or vkms), and Mesa not told to
// render in software (LIBGL_ALWAYS_SOFTWARE, GALLIUM_DRIVER). `root` is "/" but for tests.
bool has_usable_gpu(const std::filesystem::path& root = "/");

}  // namespace tavrino::shell
