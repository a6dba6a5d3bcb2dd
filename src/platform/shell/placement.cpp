/*
 * Picks the side of the tray icon on which a window opens, then pushes the window into the work
 * area.
 */
#include "platform/shell/placement.h"

#include <algorithm>

namespace qorvel::shell {
namespace {

// The lower bound wins when the window is longer than the range, so its top or left edge stays
// visible: length 2000 in 0 to 1920 starts at 0, not -80.
int clampInto(int start, int length, int low, int high) {
    return std::max(low, std::min(start, high - length));
}

}  // namespace

Point placeNextToIcon(const Rect& icon, int width, int height, const Rect& workArea, int gap) {
    const int centredX = (icon.left + icon.right - width) / 2;
    const int centredY = (icon.top + icon.bottom - height) / 2;
    Point corner;
    if (icon.left >= workArea.right) {
        corner = {icon.left - gap - width, centredY};
    } else if (icon.right <= workArea.left) {
        corner = {icon.right + gap, centredY};
    } else if (icon.bottom <= workArea.top) {
        corner = {centredX, icon.bottom + gap};
    } else if (icon.top - gap - height >= workArea.top) {
        // Task bar at the bottom, or the icon inside the work area (an overflow area): above it.
        corner = {centredX, icon.top - gap - height};
    } else {
        // No room above, so it goes below; the clamp that follows may still move it over the icon.
        corner = {centredX, icon.bottom + gap};
    }
    return {clampInto(corner.x, width, workArea.left, workArea.right),
            clampInto(corner.y, height, workArea.top, workArea.bottom)};
}

}  // namespace qorvel::shell
