/*
 * Scales a square image down by area averaging, in two passes. boxTaps works out once which source
 * pixels feed each target pixel; as the image is square, the same table serves the horizontal and
 * the vertical pass. Sums stay in double until the end, so rounding to bytes happens once, after
 * the alpha has been divided out.
 */
#include "platform/shell/icon_pixels.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace qorvel::shell {
namespace {

constexpr int channels = 4;
constexpr int alphaChannel = 3;

struct Tap {
    int source;
    double weight;  // share of the target pixel that this source pixel covers
};

// For each target pixel along one axis, the source pixels it covers and by how much.
std::vector<std::vector<Tap>> boxTaps(int sourceSize, int size) {
    // `size` must be above zero. Shrinking 3 to 2 gives a scale of 1.5: target 0 covers 0 to 1.5,
    // so source 0 weighs 1 / 1.5 = 2/3 and source 1 weighs 0.5 / 1.5 = 1/3. The weights of a
    // target add up to 1, which keeps the brightness.
    const double scale = static_cast<double>(sourceSize) / size;
    std::vector<std::vector<Tap>> taps(static_cast<std::size_t>(size));
    for (int target = 0; target < size; ++target) {
        const double begin = target * scale;
        const double end = begin + scale;
        for (int source = static_cast<int>(begin); source < sourceSize && source < end; ++source) {
            const double overlap = std::min<double>(end, source + 1) - std::max<double>(begin, source);
            if (overlap > 0) {
                taps[static_cast<std::size_t>(target)].push_back({source, overlap / scale});
            }
        }
    }
    return taps;
}

std::uint8_t toByte(double value) {
    // The clamp comes first because dividing by alpha can push a colour slightly above 255, which
    // the cast would wrap round to a dark value.
    return static_cast<std::uint8_t>(std::lround(std::clamp(value, 0.0, 255.0)));
}

}  // namespace

SquarePixels shrinkToIcon(std::span<const std::uint8_t> premultiplied, int sourceSize, int size) {
    const auto taps = boxTaps(sourceSize, size);
    const auto at = [](int row, int column, int width) {
        return (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                static_cast<std::size_t>(column)) *
               channels;
    };

    // Rows first: sourceSize rows of `size` pixels.
    std::vector<double> rows(static_cast<std::size_t>(sourceSize) * static_cast<std::size_t>(size) *
                             channels);
    for (int y = 0; y < sourceSize; ++y) {
        for (int x = 0; x < size; ++x) {
            for (const Tap& tap : taps[static_cast<std::size_t>(x)]) {
                for (int c = 0; c < channels; ++c) {
                    rows[at(y, x, size) + c] += tap.weight * premultiplied[at(y, tap.source, sourceSize) + c];
                }
            }
        }
    }

    SquarePixels icon{size, std::vector<std::uint8_t>(static_cast<std::size_t>(size) * size * channels)};
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            double pixel[channels] = {};
            for (const Tap& tap : taps[static_cast<std::size_t>(y)]) {
                for (int c = 0; c < channels; ++c) {
                    pixel[c] += tap.weight * rows[at(tap.source, x, size) + c];
                }
            }
            // Colours are divided by the averaged alpha: colour 51 at alpha 51 becomes 255. At
            // alpha 0 there is no colour to recover, and the test below avoids dividing by zero.
            const double alpha = pixel[alphaChannel];
            for (int c = 0; c < alphaChannel; ++c) {
                icon.bytes[at(y, x, size) + c] = toByte(alpha > 0 ? pixel[c] * 255.0 / alpha : 0.0);
            }
            icon.bytes[at(y, x, size) + alphaChannel] = toByte(alpha);
        }
    }
    return icon;
}

}  // namespace qorvel::shell
