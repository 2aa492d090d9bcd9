#pragma once
// The pure half of input injection: where a viewer position lands on the desktop, which
// button a browser button number means, and how wheel amounts become notches.
#include <cstdint>
#include <optional>
#include <utility>

#include "core/display_bounds.h"
#include "platform/input_injector.h"

namespace velkor {

// round() as the viewer expects it: halves go away from zero (0.5 -> 1, -0.5 -> -1).
double roundHalfAwayFromZero(double v);

// Maps (x, y) of a w x h picture onto `bounds`:
//   X + round(x / w * (Width - 1)), Y + round(y / h * (Height - 1)).
// nullopt when w <= 0 or h <= 0. Positions outside the picture are not clamped to it; the
// result is only kept inside the range of int.
std::optional<std::pair<int, int>> mapMousePosition(int64_t x, int64_t y, int64_t w, int64_t h,
                                                    const displayBounds& bounds);

// The input bounds when they have an area, else the virtual-desktop rectangle.
displayBounds effectiveInputBounds(const displayBounds& input, const displayBounds& virtualScreen);

// Browser numbering: 0 left, 1 middle, 2 right; anything else (3 = back, 4 = forward) is none.
std::optional<MouseButton> browserButton(int64_t btn);

// Wheel amounts come in units of 120 per notch (positive = away from the user). Smaller
// amounts are kept until they add up to a notch, as a smooth-scrolling wheel sends them.
// One message moves at most kMaxNotches notches, so a hostile amount cannot flood the desktop.
class WheelAccumulator {
public:
    static constexpr int kNotch = 120;
    static constexpr int kMaxNotches = 100;
    // Takes the amount as the 32-bit value it is sent as; answers whole notches to send.
    int add(int32_t dy);

private:
    int64_t pending_ = 0;
};

// The 32-bit value of an integer the way a C cast keeps it (low 32 bits, two's complement).
int32_t lowBits32(int64_t v);

}  // namespace velkor
