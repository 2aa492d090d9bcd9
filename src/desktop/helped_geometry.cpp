/*
 * Computes where the incoming-request window and the banner go, the banner's shape, and which part
 * of it a point hits. bannerHitTest rebuilds the shape from the window size on each call and tests
 * it with roundRectContains, so the hit areas always match the drawn shape.
 */
#include "desktop/helped_geometry.h"

#include <algorithm>

namespace velkor {

screenRect incomingPlacement(const screenRect& work) {
    // Example: work area (0, 0, 1920, 1080) gives left 750, top 420.
    return {work.left + (work.width - kIncomingWidth) / 2, work.top + (work.height - kIncomingHeight) / 2, kIncomingWidth,
            kIncomingHeight};
}

screenRect bannerPlacement(const screenRect& work, bool collapsed) {
    const int w = collapsed ? kBannerTabWidth : kBannerWidth;
    const int h = collapsed ? kBannerTabHeight : kBannerHeight;
    // Right-aligned: on a work area 1920 wide starting at 0, the unfolded banner's left is 1584,
    // the folded tab's 1884.
    return {work.left + work.width - w, work.top, w, h};
}

std::vector<roundRect> bannerShape(int width, int height, bool collapsed) {
    if (width <= 0 || height <= 0) return {};
    if (collapsed) return {{0, 0, width, height, 40, 40}};
    // t centres the tab vertically: height 420 gives t = 155, so the tab spans 155 to 265.
    const int t = (height - kBannerTabHeight) / 2;
    return {{kBannerTabWidth, 0, width, height, 52, 52}, {0, t, kBannerTabWidth, t + kBannerTabHeight, 40, 40}};
}

bool roundRectContains(const roundRect& r, int x, int y) {
    if (x < r.left || x >= r.right || y < r.top || y >= r.bottom) return false;
    // Corner radii never exceed half the rectangle.
    const double rx = std::min(r.ellipseW, r.right - r.left) / 2.0;
    const double ry = std::min(r.ellipseH, r.bottom - r.top) / 2.0;
    if (rx <= 0 || ry <= 0) return true;
    const double px = x + 0.5;
    const double py = y + 0.5;
    // The pixel centre is clamped into the rectangle shrunk by the radii; in the straight bands
    // the clamped point equals the centre, the distance is 0 and the pixel counts as inside, so
    // only the corner regions are tested against the ellipse.
    double cx = px;
    double cy = py;
    if (px < r.left + rx) cx = r.left + rx;
    else if (px > r.right - rx) cx = r.right - rx;
    if (py < r.top + ry) cy = r.top + ry;
    else if (py > r.bottom - ry) cy = r.bottom - ry;
    const double dx = (px - cx) / rx;
    const double dy = (py - cy) / ry;
    return dx * dx + dy * dy <= 1.0;
}

bannerPart bannerHitTest(int width, int height, bool collapsed, int x, int y) {
    const auto shape = bannerShape(width, height, collapsed);
    // The folded banner has only the tab, so it never reports card.
    if (collapsed) return !shape.empty() && roundRectContains(shape[0], x, y) ? bannerPart::tab : bannerPart::outside;
    if (shape.size() < 2) return bannerPart::outside;
    // The tab ends where the card starts (x = 36, right exclusive), so the two never both contain
    // a point.
    if (roundRectContains(shape[1], x, y)) return bannerPart::tab;
    if (roundRectContains(shape[0], x, y)) return bannerPart::card;
    return bannerPart::outside;
}

}  // namespace velkor
