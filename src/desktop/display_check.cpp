/*
 * Decides, before Qt starts, whether the X11 display can be reached. It answers empty when it can,
 * or when another platform is chosen.
 */
#include "desktop/display_check.h"

#include <cstdlib>
#include <string_view>

#include "platform/screen.h"

namespace velkor {

std::string displayProblem() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform && *platform && std::string_view(platform) != "xcb") return {};
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) {
        // With DISPLAY unset, a set WAYLAND_DISPLAY counts as reachable without any probe.
        if (wayland && *wayland) return {};
        return "no display (DISPLAY is not set)";
    }
    if (!probeDisplay().ok()) return std::string("cannot open display ") + display;
    return {};
}

}  // namespace velkor
