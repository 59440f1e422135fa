// Environment adjustments for known WebKitGTK problems on particular systems. Each is applied
// only where the problem is known to occur and never over a value the user has set.
#pragma once

namespace tavrino::shell {

// Must run before GTK and WebKit start.
void apply_platform_workarounds();

}  // namespace tavrino::shell
