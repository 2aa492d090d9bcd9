/*
 * Fallback rules: each non-positive side becomes 1920 or 1080 on its own. A virtual rectangle
 * without area becomes the primary size at the origin.
 */
#include "platform/screen.h"

namespace velkor {

screenDimensions screenSizeOrDefault(int width, int height) {
    return {width > 0 ? width : 1920, height > 0 ? height : 1080};
}

displayBounds virtualBoundsOrDefault(const displayBounds& measured, screenDimensions primary) {
    if (measured.Width > 0 && measured.Height > 0) return measured;
    return {0, 0, primary.Width, primary.Height};
}

}  // namespace velkor
