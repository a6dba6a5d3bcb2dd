#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"
#include "platform/shell/icon_pixels.h"

namespace qorvel::shell {

// Decodes a square PNG of 8-bit RGBA pixels, not interlaced (what the tray images' generator writes),
// into premultiplied BGRA for shrinkToIcon. Sides above `largestSide` are refused before anything is
// unpacked. Our own decoder over zlib: the system's image codecs would keep COM and their DLLs resident
// for two pictures read once.
Result<SquarePixels> decodeSquarePng(std::span<const std::uint8_t> png, int largestSide);

}  // namespace qorvel::shell
