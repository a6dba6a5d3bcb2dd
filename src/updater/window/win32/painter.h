#pragma once

#include <windows.h>

#include "updater/window/ui_state.h"

namespace qorvel::updater {

// The font of the status label: the system's message font at 14 pixels for `dpi`.
[[nodiscard]] HFONT createLabelFont(UINT dpi);

// Draws one frame of the window from `state` into `target`, whose drawable area is `client`: the label
// wrapped to the width, then the progress bar. Drawn off screen first, so that frequent progress updates
// don't flicker.
void paintFrame(HDC target, const RECT& client, const uiState& state, HFONT font, UINT dpi);

}  // namespace qorvel::updater
