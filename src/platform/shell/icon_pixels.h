#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace qorvel::shell {

// A square image of 32-bit pixels, 4 bytes each, rows top to bottom.
struct SquarePixels {
    int size = 0;
    std::vector<std::uint8_t> bytes;
};

// Shrinks a square image of premultiplied BGRA pixels to `size` x `size` by averaging the area each
// target pixel covers, and answers it with straight (not premultiplied) alpha, as icons want it.
// Averaging premultiplied colours keeps transparent pixels from darkening the edges.
SquarePixels shrinkToIcon(std::span<const std::uint8_t> premultiplied, int sourceSize, int size);

}  // namespace qorvel::shell
