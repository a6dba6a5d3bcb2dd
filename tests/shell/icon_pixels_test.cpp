/*
 * Checks how shrinkToIcon resamples a square image of premultiplied BGRA bytes into a square icon
 * with straight alpha. Each test builds its source with image(), row by row, and reads single
 * results back with pixelAt(). The cases cover averaging next to transparent pixels, target edges
 * that fall on or between source pixels, and enlargement.
 */
#include "platform/shell/icon_pixels.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qorvel::shell {
namespace {

using Pixel = std::array<std::uint8_t, 4>;  // B, G, R, A

std::vector<std::uint8_t> image(const std::vector<Pixel>& pixels) {
    std::vector<std::uint8_t> bytes;
    for (const Pixel& pixel : pixels) {
        bytes.insert(bytes.end(), pixel.begin(), pixel.end());
    }
    return bytes;
}

// Rows follow each other without padding, so a pixel starts at (y * size + x) * 4. Nothing checks
// the range: x and y must be below icon.size.
Pixel pixelAt(const SquarePixels& icon, int x, int y) {
    const auto* at = &icon.bytes[(static_cast<std::size_t>(y) * icon.size + x) * 4];
    return {at[0], at[1], at[2], at[3]};
}

TEST(ShrinkToIcon, AveragesPremultipliedColoursAndStraightensThem) {
    // 2 x 2 into 1: opaque red, half-transparent red (premultiplied), two transparent pixels.
    const auto source = image({{0, 0, 255, 255}, {0, 0, 128, 128}, {0, 0, 0, 0}, {0, 0, 0, 0}});
    // Alpha averages to (255 + 128) / 4 = 95.75, expected as 96. The premultiplied red averages to
    // the same 95.75, so dividing it by the alpha gives the full 255 back.
    const SquarePixels icon = shrinkToIcon(source, 2, 1);
    ASSERT_EQ(icon.size, 1);
    // Transparent pixels thin the alpha but don't darken the colour.
    EXPECT_EQ(pixelAt(icon, 0, 0), (Pixel{0, 0, 255, 96}));
}

TEST(ShrinkToIcon, KeepsHalvesApartAndTransparencyTransparent) {
    // 4 x 4: left half opaque blue, right half transparent; shrunk to 2 x 2.
    std::vector<Pixel> pixels;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 4; ++x) {
            pixels.push_back(x < 2 ? Pixel{255, 0, 0, 255} : Pixel{0, 0, 0, 0});
        }
    }
    // Each target pixel covers a 2 x 2 block that lies wholly in one half, so no colours may mix.
    const SquarePixels icon = shrinkToIcon(image(pixels), 4, 2);
    for (int y = 0; y < 2; ++y) {
        EXPECT_EQ(pixelAt(icon, 0, y), (Pixel{255, 0, 0, 255}));
        EXPECT_EQ(pixelAt(icon, 1, y), (Pixel{0, 0, 0, 0}));
    }
}

TEST(ShrinkToIcon, SplitsSourcePixelsThatStraddleTwoTargets) {
    // 3 pixels wide into 2: the middle pixel counts half for each side.
    const auto source = image({{0, 0, 0, 255},
                               {0, 0, 90, 255},
                               {0, 0, 180, 255},
                               {0, 0, 0, 255},
                               {0, 0, 90, 255},
                               {0, 0, 180, 255},
                               {0, 0, 0, 255},
                               {0, 0, 90, 255},
                               {0, 0, 180, 255}});
    // Each target spans 1.5 source pixels both ways. The three rows are alike, so only the
    // horizontal weights show.
    const SquarePixels icon = shrinkToIcon(source, 3, 2);
    EXPECT_EQ(pixelAt(icon, 0, 0), (Pixel{0, 0, 30, 255}));   // (0 + 90 / 2) / 1.5
    EXPECT_EQ(pixelAt(icon, 1, 1), (Pixel{0, 0, 150, 255}));  // (90 / 2 + 180) / 1.5
}

TEST(ShrinkToIcon, GrowsASmallImageWithoutBlurringItsPixels) {
    const auto source = image({{10, 20, 30, 255}});
    const SquarePixels icon = shrinkToIcon(source, 1, 3);
    ASSERT_EQ(icon.bytes.size(), 3U * 3U * 4U);
    EXPECT_EQ(pixelAt(icon, 2, 2), (Pixel{10, 20, 30, 255}));
}

}  // namespace
}  // namespace qorvel::shell
