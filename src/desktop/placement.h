#pragma once
// Window geometry of the desktop shell, as plain arithmetic: the compact and full placements of
// the main window on a work area, and the corner-only resize hit test.
namespace velkor {

struct screenRect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
    bool operator==(const screenRect&) const = default;
};

// Half the work area, at least 800x600, centred (integer division throughout).
screenRect compactPlacement(const screenRect& work);
// The whole work area.
inline screenRect fullPlacement(const screenRect& work) { return work; }
// A usable work area: the given one when it has a positive size, else 1280x720 at (0, 0).
screenRect workAreaOrDefault(const screenRect& work);

inline constexpr int kResizeMargin = 14;

enum class hitZone { client, topLeft, topRight, bottomLeft, bottomRight };

// Where a screen point falls on a window: only the four corners (margin inclusive, tested in
// the order top-left, top-right, bottom-left, bottom-right) resize; everything else, edges and
// the top bar included, belongs to the page.
hitZone cornerHitTest(const screenRect& window, int x, int y, int margin = kResizeMargin);

}  // namespace velkor
