#pragma once

namespace qorvel::updater {

// Sizes in device-independent pixels (1/96 inch).
inline constexpr int clientWidthDips = 400;
inline constexpr int clientHeightDips = 120;
inline constexpr int insetDips = 10;
inline constexpr int labelFontDips = 14;
inline constexpr int gapDips = 10;
inline constexpr int barHeightDips = 4;
inline constexpr int barRadiusDips = 2;

inline constexpr int defaultDpi = 96;

// Device-independent pixels to device pixels at `dpi`, rounded to the nearest.
[[nodiscard]] int scaledToDpi(int dips, int dpi);

struct PixelRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// Where the label may wrap: the client area's width less the inset on both sides; its height is what
// the text needs, measured by whoever draws it.
[[nodiscard]] PixelRect labelArea(int clientWidth, int dpi);

// One frame, top to bottom: the label, a gap, the progress bar across the same width.
struct FrameLayout {
    PixelRect label{};
    PixelRect track{};
    int fillRight = 0;  // the filled part of the bar runs from track.left to here
    int cornerRadius = 0;

    friend bool operator==(const FrameLayout&, const FrameLayout&) = default;
};

// `progress` outside 0 to 1 (or not a number) is held to the nearest end, so the bar never leaves its track.
[[nodiscard]] FrameLayout layoutFrame(int clientWidth, int labelHeight, float progress, int dpi);

}  // namespace qorvel::updater
