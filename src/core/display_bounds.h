#pragma once
// A rectangle of the virtual desktop in physical pixels, and the process-wide input bounds
// that mouse positions are mapped onto (written by sessions, read by every mouse move).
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

// Process-wide, guarded by a reader-writer lock; all zero until a session sets it.
void setInputBounds(const displayBounds& b);
displayBounds getInputBounds();

}  // namespace velkor
