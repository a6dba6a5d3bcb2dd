#pragma once

namespace qorvel::shell {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;
};

// Where the top-left corner of a window of `width` x `height` goes so that it stands next to the tray
// icon at `icon`, `gap` pixels away, on the side that faces the work area (above a task bar at the
// bottom, beside one at a side), and inside the work area.
Point placeNextToIcon(const Rect& icon, int width, int height, const Rect& workArea, int gap);

}  // namespace qorvel::shell
