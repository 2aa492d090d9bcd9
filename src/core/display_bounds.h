#pragma once
// A rectangle of the virtual desktop in physical pixels. Each session keeps the bounds its
// viewer's mouse positions are mapped onto (the chosen display, or all of them).
#include <vector>

namespace velkor {

struct displayBounds {
    int X = 0;
    int Y = 0;
    int Width = 0;
    int Height = 0;
    bool operator==(const displayBounds&) const = default;
};

// Smallest rectangle containing all entries; all zero for an empty list.
displayBounds unionDisplayBounds(const std::vector<displayBounds>& list);

}  // namespace velkor
