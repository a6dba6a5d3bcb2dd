/*
 * Works out the pixel positions of one frame from the client width, the measured label height, the
 * progress and the DPI, with no drawing calls.
 */
#include "updater/window/layout.h"

#include <algorithm>
#include <cmath>

namespace qorvel::updater {
namespace {

float heldToUnit(float progress) {
    // std::clamp would hand a NaN back unchanged, and lround has no defined result for it.
    if (std::isnan(progress)) {
        return 0;
    }
    return std::clamp(progress, 0.0F, 1.0F);
}

}  // namespace

int scaledToDpi(int dips, int dpi) {
    // Adding half the divisor rounds to the nearest: 10 dips at 120 dpi give (1200 + 48) / 96 =
    // 13.
    return (dips * dpi + defaultDpi / 2) / defaultDpi;
}

PixelRect labelArea(int clientWidth, int dpi) {
    const int inset = scaledToDpi(insetDips, dpi);
    // A client narrower than two insets gets a zero width instead of a negative one.
    return {.left = inset, .top = inset, .right = std::max(inset, clientWidth - inset), .bottom = inset};
}

FrameLayout layoutFrame(int clientWidth, int labelHeight, float progress, int dpi) {
    PixelRect label = labelArea(clientWidth, dpi);
    label.bottom = label.top + std::max(0, labelHeight);
    const int barTop = label.bottom + scaledToDpi(gapDips, dpi);
    const PixelRect track{.left = label.left,
                          .top = barTop,
                          .right = label.right,
                          .bottom = barTop + scaledToDpi(barHeightDips, dpi)};
    // At 96 dpi a client 400 wide has a track from 10 to 390; progress 0.5 fills 190 of its 380
    // pixels, up to 200.
    const auto filled = std::lround(static_cast<float>(track.right - track.left) * heldToUnit(progress));
    return {.label = label,
            .track = track,
            .fillRight = track.left + static_cast<int>(filled),
            .cornerRadius = scaledToDpi(barRadiusDips, dpi)};
}

}  // namespace qorvel::updater
