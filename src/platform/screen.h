#pragma once
// Display geometry and screen capture, implemented by the platform backend
// (src/platform/linux/x11). Nothing here includes a windowing-system header.
//
// Coordinates are pixels of the virtual desktop (on X11: the root window).
#include <cstddef>
#include <chrono>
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

// One rectangle of the desktop, watched for changes and grabbed whole. The windowing system
// reports where the desktop was drawn on; a grab takes the whole rectangle and marks every change
// reported so far as seen. Not thread-safe: one thread waits and grabs.
class ScreenChangeCapture {
public:
    virtual ~ScreenChangeCapture() = default;
    // The watched rectangle (virtual-desktop pixels); every grab has its size.
    virtual displayBounds rect() const = 0;
    // Waits at most `timeout` for a change inside the rectangle not yet grabbed: true when
    // there is one (at once when one is already pending), false when the time ran out.
    virtual Result<bool> waitForChange(std::chrono::milliseconds timeout) = 0;
    // The parts of the rectangle changed since the last grab, as reported so far (desktop
    // pixels, clipped to the rectangle; may overlap).
    virtual std::vector<displayBounds> pendingChanges() const = 0;
    // Copies the whole rectangle (parts outside the desktop black) and forgets the pending
    // changes. Valid until the next grab.
    virtual Result<bgrxView> grab() = 0;
};

// Watches `rect` of `displayName` (empty: $DISPLAY); a rectangle without area means the whole
// desktop. Fails when the windowing system cannot report changes or share memory for grabs
// (the error says which), or the rectangle misses the desktop.
Result<std::unique_ptr<ScreenChangeCapture>> openScreenChangeCapture(const std::string& displayName,
                                                                     const displayBounds& rect);

}  // namespace velkor
