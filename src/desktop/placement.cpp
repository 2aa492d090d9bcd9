/*
 * Window geometry as plain integer arithmetic: the compact placement, the fallback work area and
 * the corner-only resize hit test.
 */
#include "desktop/placement.h"

#include <algorithm>

namespace velkor {

screenRect compactPlacement(const screenRect& work) {
    screenRect r;
    // For a 1920x1080 work area at (0, 0): the width is max(960, 800) = 960 and the height is
    // max(540, 600) = 600. That gives left 480 and top 240. A work area smaller than the minimum
    // gives a negative offset.
    r.width = std::max(work.width / 2, 800);
    r.height = std::max(work.height / 2, 600);
    r.left = work.left + (work.width - r.width) / 2;
    r.top = work.top + (work.height - r.height) / 2;
    return r;
}

screenRect workAreaOrDefault(const screenRect& work) {
    if (work.width > 0 && work.height > 0) return work;
    return {0, 0, 1280, 720};
}

hitZone cornerHitTest(const screenRect& w, int x, int y, int m) {
    const int right = w.left + w.width;
    const int bottom = w.top + w.height;
    // All bounds are inclusive. On a window narrower or shorter than twice the margin the zones
    // overlap, and the test order picks the first match.
    const bool nearLeft = x >= w.left && x <= w.left + m;
    const bool nearRight = x >= right - m && x <= right;
    const bool nearTop = y >= w.top && y <= w.top + m;
    const bool nearBottom = y >= bottom - m && y <= bottom;
    if (nearLeft && nearTop) return hitZone::topLeft;
    if (nearRight && nearTop) return hitZone::topRight;
    if (nearLeft && nearBottom) return hitZone::bottomLeft;
    if (nearRight && nearBottom) return hitZone::bottomRight;
    return hitZone::client;
}

}  // namespace velkor
