#pragma once
// Display geometry and screen capture, implemented by the platform backend
// (src/platform/linux/x11). Nothing here includes a windowing-system header.
//
// Coordinates are pixels of the virtual desktop (on X11: the root window).
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/display_bounds.h"
#include "core/error.h"

namespace velkor {

struct screenDimensions {
    int Width = 0;
    int Height = 0;
    bool operator==(const screenDimensions&) const = default;
};

// The geometry of one desktop (on X11: one display, `displayName`, empty meaning $DISPLAY),
// asked through a connection of its own that opens on the first question and reopens when
// lost. Thread-safe; the connection closes with the object.
class DisplayGeometry {
public:
    virtual ~DisplayGeometry() = default;
    // The active displays in the order the windowing system enumerates them. Empty when the
    // desktop cannot be reached.
    virtual std::vector<displayBounds> displays() = 0;
    // The rectangle of the whole virtual desktop; (0, 0, primarySize()) when it cannot be read.
    virtual displayBounds virtualBounds() = 0;
    // Size of the primary display; a value <= 0 (or no display at all) becomes 1920 / 1080.
    virtual screenDimensions primarySize() = 0;
};

std::shared_ptr<DisplayGeometry> openDisplayGeometry(const std::string& displayName = "");

// Whether the desktop `displayName` (empty: $DISPLAY) accepts a connection: one is opened and
// closed again. The error says why not.
Status probeDisplay(const std::string& displayName = "");

// Pure fallback rules shared by the backends.
screenDimensions screenSizeOrDefault(int width, int height);
displayBounds virtualBoundsOrDefault(const displayBounds& measured, screenDimensions primary);

// A captured picture: 32-bit pixels, bytes B, G, R, X in memory. Valid until the next capture
// on the same capturer.
struct bgrxView {
    const uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    size_t stride = 0;  // bytes per row
};

// Copies rectangles of the desktop. Not thread-safe: one capturer per thread (or a lock).
// The pointer is never drawn into the picture.
class screenCapturer {
public:
    virtual ~screenCapturer() = default;
    // Parts of the rectangle outside the desktop are black; a rectangle that misses the desktop
    // entirely, or has no area, is an error.
    virtual Result<bgrxView> capture(const displayBounds& rect) = 0;
};

// A capturer on `displayName` (empty: $DISPLAY).
Result<std::unique_ptr<screenCapturer>> openScreenCapturer(const std::string& displayName = "");

}  // namespace velkor
