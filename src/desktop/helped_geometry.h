#pragma once
// Geometry of the helped person's two small windows, as plain arithmetic: the incoming-request
// window centred on the work area, the session banner in the top-right corner (unfolded card
// with its tab, or the tab alone), the banner's visible shape as rounded rectangles and which
// part of it a point hits.
#include <vector>

#include "desktop/placement.h"

namespace velkor {

inline constexpr int kIncomingWidth = 420;
inline constexpr int kIncomingHeight = 240;
inline constexpr int kBannerWidth = 336;
inline constexpr int kBannerHeight = 420;
inline constexpr int kBannerTabWidth = 36;
inline constexpr int kBannerTabHeight = 110;

// 420x240 centred on the work area (integer division).
screenRect incomingPlacement(const screenRect& work);
// Unfolded 336x420 or folded 36x110, flush with the work area's top-right corner.
screenRect bannerPlacement(const screenRect& work, bool collapsed);

// A rectangle (left, top)-(right, bottom), right and bottom exclusive, whose corners are
// quarters of an ellipse ellipseW x ellipseH.
struct roundRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
    int ellipseW = 0;
    int ellipseH = 0;
    bool operator==(const roundRect&) const = default;
};

// The banner's visible shape for its actual size: folded, one rounded rectangle over the whole
// window (corners 40x40); unfolded, the card (36, 0)-(width, height) with corners 52x52 and the
// tab (0, t)-(36, t + 110) with corners 40x40, t = (height - 110) / 2. Empty unless both sizes
// are positive.
std::vector<roundRect> bannerShape(int width, int height, bool collapsed);

// Whether the pixel (x, y) lies inside: pixel centres are tested against the corner ellipses.
bool roundRectContains(const roundRect& r, int x, int y);

enum class bannerPart { outside, card, tab };

// What a point in window coordinates hits. Outside the shape the desktop below gets the click;
// the whole shape is client area (the banner is neither moved nor resized by the user).
bannerPart bannerHitTest(int width, int height, bool collapsed, int x, int y);

}  // namespace velkor
