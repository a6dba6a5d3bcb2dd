/*
 * Feeds decodeSquarePng with PNG files built in memory and compares the decoded bytes or the exact
 * error text. pngOf() compresses rows that are already filtered and wraps them in chunks, with a
 * Header whose defaults describe a valid 2 x 2 image, so a case changes just the field it is
 * about. The first test decodes one image under five filters; the second spoils the file, the rows
 * or the header.
 */
#include "platform/shell/png_pixels.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

// The tray images' PNG decoder: every row filter, the premultiplied result, and what it refuses.

namespace qorvel::shell {
namespace {

using Bytes = std::vector<std::uint8_t>;

// PNG stores integers with the most significant byte first: 258 becomes 0, 0, 1, 2.
void appendBigEndian(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// One chunk; the decoder doesn't check the CRC, so it is left zero.
void appendChunk(Bytes& png, const std::string& type, const Bytes& data) {
    // The length counts the data alone, without the type and the CRC.
    appendBigEndian(png, static_cast<std::uint32_t>(data.size()));
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    appendBigEndian(png, 0);
}

// The defaults are what the decoder accepts: 8 bits per channel, colour type 6 (RGBA), no
// interlacing.
struct Header {
    std::uint32_t width = 2;
    std::uint32_t height = 2;
    std::uint8_t bitDepth = 8;
    std::uint8_t colourType = 6;
    std::uint8_t interlace = 0;
};

// A PNG of the given rows, each already filtered and led by its filter byte, split over two IDAT chunks.
Bytes pngOf(const Header& header, const Bytes& rows) {
    Bytes png{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes ihdr;
    appendBigEndian(ihdr, header.width);
    appendBigEndian(ihdr, header.height);
    // The two zeros are the compression and filter methods; PNG defines no other value for them.
    ihdr.insert(ihdr.end(), {header.bitDepth, header.colourType, 0, 0, header.interlace});
    appendChunk(png, "IHDR", ihdr);
    // compressBound gives the worst-case size, so compress has room enough. It then sets size to
    // the real length, and the buffer is cut to that.
    Bytes compressed(compressBound(static_cast<uLong>(rows.size())));
    uLongf size = static_cast<uLongf>(compressed.size());
    compress(compressed.data(), &size, rows.data(), static_cast<uLong>(rows.size()));
    compressed.resize(size);
    // The cut falls inside the zlib stream, so the decoder must join the IDAT data and pass over
    // the text chunk between the two halves.
    const auto half = compressed.begin() + static_cast<std::ptrdiff_t>(size / 2);
    appendChunk(png, "IDAT", Bytes(compressed.begin(), half));
    appendChunk(png, "tEXt", Bytes{'x', 0, 'y'});
    appendChunk(png, "IDAT", Bytes(half, compressed.end()));
    appendChunk(png, "IEND", {});
    return png;
}

// RGBA pixels, row by row: opaque red, half-transparent white / fully transparent green, opaque
// (10, 20, 30). Decoded as premultiplied BGRA:
const Bytes expectedPixels{0, 0, 255, 255, 128, 128, 128, 128, 0, 0, 0, 0, 30, 20, 10, 255};

// Filters work byte by byte modulo 256, and the left neighbour is four bytes back. In the first
// "sub" row the second pixel's alpha is 128 - 255 = -127, stored as 129.
TEST(PngPixels, EveryRowFilterGivesTheSamePremultipliedPixels) {
    // The same two rows under each filter, worked out by hand from the raw pixels
    // (255,0,0,255  255,255,255,128) and (0,255,0,0  10,20,30,255).
    const struct {
        const char* filter;
        Bytes rows;
    } cases[] = {
        {"none", {0, 255, 0, 0, 255, 255, 255, 255, 128, 0, 0, 255, 0, 0, 10, 20, 30, 255}},
        {"sub", {1, 255, 0, 0, 255, 0, 255, 255, 129, 1, 0, 255, 0, 0, 10, 21, 30, 255}},
        {"up", {2, 255, 0, 0, 255, 255, 255, 255, 128, 2, 1, 255, 0, 1, 11, 21, 31, 127}},
        {"average", {3, 255, 0, 0, 255, 128, 255, 255, 1, 3, 129, 255, 0, 129, 139, 21, 159, 191}},
        {"paeth", {4, 255, 0, 0, 255, 0, 255, 255, 129, 4, 1, 255, 0, 1, 10, 21, 31, 255}},
    };
    for (const auto& [filter, rows] : cases) {
        SCOPED_TRACE(filter);
        const auto image = decodeSquarePng(pngOf({}, rows), 4096);
        ASSERT_TRUE(image) << image.error().text();
        EXPECT_EQ(image->size, 2);
        EXPECT_EQ(image->bytes, expectedPixels);
    }
}

TEST(PngPixels, RefusesWhatItCannotDecode) {
    const Bytes plainRows{0, 255, 0, 0, 255, 255, 255, 255, 128, 0, 0, 255, 0, 0, 10, 20, 30, 255};
    Bytes truncated = pngOf({}, plainRows);
    // IEND takes 12 bytes, so cutting 20 also removes the CRC and the last four data bytes of the
    // second IDAT chunk.
    truncated.resize(truncated.size() - 20);
    Bytes unknownFilter = plainRows;
    // A row is one filter byte and eight pixel bytes, so index 9 is the second row's filter byte.
    // PNG defines filters 0 to 4.
    unknownFilter[9] = 5;
    const std::string notSquare = "图标图像须为正方形，边长不超过4096像素";

    // The "too large" rows are far too short for their header, so the expected text also shows
    // that the size is judged before the rows.
    const struct {
        const char* what;
        Bytes png;
        std::string error;
    } cases[] = {
        {"not a PNG", {'n', 'o', 't', ' ', 'p', 'n', 'g'}, "解码PNG图像失败: 不是PNG文件"},
        {"cut short", truncated, "解码PNG图像失败: 文件不完整"},
        {"rows missing", pngOf({}, Bytes(plainRows.begin(), plainRows.begin() + 9)),
         "解码PNG图像失败: 图像数据损坏"},
        {"unknown filter", pngOf({}, unknownFilter), "解码PNG图像失败: 未知的行过滤方式 5"},
        {"not square", pngOf({.width = 2, .height = 1}, Bytes(plainRows.begin(), plainRows.begin() + 9)),
         notSquare},
        {"too large", pngOf({.width = 4097, .height = 4097}, plainRows), notSquare},
        {"empty", pngOf({.width = 0, .height = 0}, {}), notSquare},
        {"RGB without alpha", pngOf({.colourType = 2}, plainRows),
         "解码PNG图像失败: 只支持不隔行的8位RGBA图像"},
        {"16 bits", pngOf({.bitDepth = 16}, plainRows), "解码PNG图像失败: 只支持不隔行的8位RGBA图像"},
        {"interlaced", pngOf({.interlace = 1}, plainRows), "解码PNG图像失败: 只支持不隔行的8位RGBA图像"},
    };
    for (const auto& [what, png, error] : cases) {
        SCOPED_TRACE(what);
        const auto image = decodeSquarePng(png, 4096);
        ASSERT_FALSE(image);
        EXPECT_EQ(image.error().text(), error);
    }
}

}  // namespace
}  // namespace qorvel::shell
