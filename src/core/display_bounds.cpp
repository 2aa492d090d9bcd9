#include "core/display_bounds.h"

#include <algorithm>
#include <mutex>
#include <shared_mutex>

namespace velkor {

displayBounds unionDisplayBounds(const std::vector<displayBounds>& list) {
    if (list.empty()) return {};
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

namespace {
std::shared_mutex boundsMu;
displayBounds inputBounds;
}  // namespace

void setInputBounds(const displayBounds& b) {
    std::unique_lock lk(boundsMu);
    inputBounds = b;
}

displayBounds getInputBounds() {
    std::shared_lock lk(boundsMu);
    return inputBounds;
}

}  // namespace velkor
