/*
 * Computes the bounding rectangle of a set of display rectangles.
 */
#include "core/display_bounds.h"

#include <algorithm>

namespace velkor {

displayBounds unionDisplayBounds(const std::vector<displayBounds>& list) {
    if (list.empty()) return {};
    // Seeding from the first entry lets negative origins win: {0,0,1920,1080} and
    // {1920,-200,1280,1024} give {0,-200,3200,1280}.
    int left = list[0].X, top = list[0].Y;
    int right = list[0].X + list[0].Width, bottom = list[0].Y + list[0].Height;
    for (const auto& b : list) {
        left = std::min(left, b.X);
        top = std::min(top, b.Y);
        right = std::max(right, b.X + b.Width);
        bottom = std::max(bottom, b.Y + b.Height);
    }
    return {left, top, right - left, bottom - top};
}

}  // namespace velkor
