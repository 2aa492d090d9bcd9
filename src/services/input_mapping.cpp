/*
 * Pure arithmetic for input injection: position mapping with rounding and int clamping, browser
 * button numbers, and wheel amounts batched into notches.
 */
#include "services/input_mapping.h"

#include <cmath>
#include <limits>

namespace velkor {

// std::round already rounds halfway cases away from zero.
double roundHalfAwayFromZero(double v) { return std::round(v); }

namespace {
int toIntClamped(double v) {
    // NaN answers 0 and values at or past the int limits answer the limit, since converting an
    // out-of-range double to int is undefined.
    if (std::isnan(v)) return 0;
    if (v >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= double(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return int(v);
}
}  // namespace

std::optional<std::pair<int, int>> mapMousePosition(int64_t x, int64_t y, int64_t w, int64_t h,
                                                    const displayBounds& bounds) {
    if (w <= 0 || h <= 0) return std::nullopt;
    // Example: x=50 of w=100 onto X=0, Width=1920 gives 0.5 * 1919 = 959.5, rounded to 960.
    double tx = double(bounds.X) + roundHalfAwayFromZero(double(x) / double(w) * (double(bounds.Width) - 1));
    double ty = double(bounds.Y) + roundHalfAwayFromZero(double(y) / double(h) * (double(bounds.Height) - 1));
    return std::pair{toIntClamped(tx), toIntClamped(ty)};
}

displayBounds effectiveInputBounds(const displayBounds& input, const displayBounds& virtualScreen) {
    if (input.Width <= 0 || input.Height <= 0) return virtualScreen;
    return input;
}

std::optional<MouseButton> browserButton(int64_t btn) {
    switch (btn) {
        case 0: return MouseButton::Left;
        case 1: return MouseButton::Middle;
        case 2: return MouseButton::Right;
        default: return std::nullopt;
    }
}

int WheelAccumulator::add(int32_t dy) {
    pending_ += dy;
    int64_t notches = pending_ / kNotch;  // truncates toward zero; the rest waits
    // Example: dy 60 then 60 gives 0 then 1 notch; pending -180 gives -1 with -60 left. Notches
    // above the cap are already taken from pending_ and are dropped.
    pending_ -= notches * kNotch;
    if (notches > kMaxNotches) notches = kMaxNotches;
    if (notches < -kMaxNotches) notches = -kMaxNotches;
    return int(notches);
}

// Example: 2^32 + 5 gives 5, and 0xFFFFFFFF gives -1.
int32_t lowBits32(int64_t v) { return int32_t(uint32_t(uint64_t(v))); }

}  // namespace velkor
