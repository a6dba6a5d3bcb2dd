/*
 * Turns a PNG file into premultiplied BGRA pixels in stages. readChunks walks the file and gathers
 * the header and the joined compressed data, zlib unpacks that into rows with a filter byte in
 * front, unfilter restores the pixel bytes in place, and a last loop swaps red with blue and
 * multiplies by alpha. Each stage relies on the checks of the one before, the header being tested
 * before memory is set aside for the rows. A failure at any stage ends the decoding with an error.
 */
#include "platform/shell/png_pixels.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace qorvel::shell {
namespace {

constexpr std::array<std::uint8_t, 8> signature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::size_t channels = 4;
constexpr std::uint8_t rgbaColourType = 6;

struct PngHeader {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint8_t bitDepth = 0;
    std::uint8_t colourType = 0;
    std::uint8_t interlace = 0;
};

struct PngParts {
    PngHeader header;
    std::vector<std::uint8_t> compressed;  // the IDAT chunks joined
};

std::uint32_t bigEndian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | bytes[3];
}

std::unexpected<Error> broken(std::string cause) {
    return fail("解码PNG图像失败", Error(std::move(cause)));
}

// Chunks other than IHDR, IDAT and IEND are skipped, and an IHDR that is not 13 bytes long counts
// as missing. A file that ends before IEND is refused as incomplete, while bytes after IEND are
// ignored.
Result<PngParts> readChunks(std::span<const std::uint8_t> png) {
    if (png.size() < signature.size() || !std::equal(signature.begin(), signature.end(), png.begin())) {
        return broken("不是PNG文件");
    }
    PngParts parts;
    bool headerSeen = false;
    for (std::size_t offset = signature.size();;) {
        // A chunk has 12 bytes besides its data: length, type and CRC, 4 each. `offset` never
        // passes the end of the file, so the subtraction cannot wrap.
        if (png.size() - offset < 12) {
            return broken("文件不完整");
        }
        const std::uint32_t length = bigEndian(&png[offset]);
        const std::string_view type(reinterpret_cast<const char*>(&png[offset + 4]), 4);
        // Compares against what is left instead of adding `length` to `offset`, so that a huge
        // length cannot overflow the sum. Once this holds, the data and its CRC lie within the
        // file.
        if (png.size() - offset - 12 < length) {
            return broken("文件不完整");
        }
        const std::uint8_t* data = &png[offset + 8];
        if (type == "IHDR" && length == 13) {
            parts.header = {bigEndian(data), bigEndian(data + 4), data[8], data[9], data[12]};
            headerSeen = true;
        } else if (type == "IDAT") {
            parts.compressed.insert(parts.compressed.end(), data, data + length);
        } else if (type == "IEND") {
            break;
        }
        offset += 12 + std::size_t{length};
    }
    if (!headerSeen) {
        return broken("缺少图像头");
    }
    return parts;
}

// Answers whichever neighbour is nearest to left + up - upLeft. For 10, 20 and 15 the estimate is
// 15, so upLeft wins with distance 0. Ties go to left, then up; the order is part of the PNG
// format, and changing it would garble the picture.
std::uint8_t paeth(int left, int up, int upLeft) {
    const int estimate = left + up - upLeft;
    const int toLeft = std::abs(estimate - left);
    const int toUp = std::abs(estimate - up);
    const int toUpLeft = std::abs(estimate - upLeft);
    if (toLeft <= toUp && toLeft <= toUpLeft) {
        return static_cast<std::uint8_t>(left);
    }
    return static_cast<std::uint8_t>(toUp <= toUpLeft ? up : upLeft);
}

// Undoes each row's filter in place; `rows` holds every row with its filter byte in front.
Status unfilter(std::vector<std::uint8_t>& rows, std::size_t stride, std::size_t height) {
    // The row above the first counts as zeroes, as does the pixel left of a row's first one.
    const std::vector<std::uint8_t> zeroes(stride);
    const std::uint8_t* previous = zeroes.data();
    for (std::size_t y = 0; y < height; ++y) {
        std::uint8_t* row = &rows[y * (stride + 1)];
        const std::uint8_t filter = row[0];
        std::uint8_t* pixels = row + 1;
        // Must run left to right and top to bottom, since each prediction uses neighbours that are
        // already restored.
        for (std::size_t i = 0; i < stride; ++i) {
            const int left = i >= channels ? pixels[i - channels] : 0;
            const int up = previous[i];
            const int upLeft = i >= channels ? previous[i - channels] : 0;
            int predicted = 0;
            switch (filter) {
                case 0:
                    break;
                case 1:
                    predicted = left;
                    break;
                case 2:
                    predicted = up;
                    break;
                case 3:
                    // The sum is taken in int, so 200 and 100 average to 150 instead of wrapping
                    // at 256.
                    predicted = (left + up) / 2;
                    break;
                case 4:
                    predicted = paeth(left, up, upLeft);
                    break;
                default:
                    return broken("未知的行过滤方式 " + std::to_string(filter));
            }
            // The sum is meant to wrap at 256: 200 + 100 gives 44.
            pixels[i] = static_cast<std::uint8_t>(pixels[i] + predicted);
        }
        previous = pixels;
    }
    return {};
}

std::uint8_t premultiply(std::uint8_t colour, std::uint8_t alpha) {
    // Adding 127 rounds to the nearest value: 200 at alpha 128 gives 25727 / 255 = 100. Alpha 255
    // leaves a colour unchanged.
    return static_cast<std::uint8_t>((colour * alpha + 127) / 255);
}

}  // namespace

Result<SquarePixels> decodeSquarePng(std::span<const std::uint8_t> png, int largestSide) {
    auto parts = readChunks(png);
    if (!parts) {
        return std::unexpected(parts.error());
    }
    const PngHeader& header = parts->header;
    if (header.width != header.height || header.width == 0 ||
        header.width > static_cast<std::uint32_t>(largestSide)) {
        return fail("图标图像须为正方形，边长不超过" + std::to_string(largestSide) + "像素");
    }
    if (header.bitDepth != 8 || header.colourType != rgbaColourType || header.interlace != 0) {
        return broken("只支持不隔行的8位RGBA图像");
    }
    const std::size_t side = header.width;
    const std::size_t stride = side * channels;
    // One filter byte precedes each row, so a side of 16 needs 16 * (64 + 1) = 1040 bytes.
    std::vector<std::uint8_t> rows(side * (stride + 1));
    // Goes in as the room available and comes back as the bytes written. Data that unpacks to more
    // makes uncompress fail, and data that unpacks to less is caught by comparing the sizes.
    uLongf unpacked = static_cast<uLongf>(rows.size());
    if (uncompress(rows.data(), &unpacked, parts->compressed.data(),
                   static_cast<uLong>(parts->compressed.size())) != Z_OK ||
        unpacked != rows.size()) {
        return broken("图像数据损坏");
    }
    if (auto plain = unfilter(rows, stride, side); !plain) {
        return std::unexpected(plain.error());
    }
    SquarePixels image{static_cast<int>(side), std::vector<std::uint8_t>(side * stride)};
    for (std::size_t y = 0; y < side; ++y) {
        const std::uint8_t* rgba = &rows[y * (stride + 1) + 1];
        std::uint8_t* bgra = &image.bytes[y * stride];
        for (std::size_t x = 0; x < stride; x += channels) {
            const std::uint8_t alpha = rgba[x + 3];
            bgra[x] = premultiply(rgba[x + 2], alpha);
            bgra[x + 1] = premultiply(rgba[x + 1], alpha);
            bgra[x + 2] = premultiply(rgba[x], alpha);
            bgra[x + 3] = alpha;
        }
    }
    return image;
}

}  // namespace qorvel::shell
