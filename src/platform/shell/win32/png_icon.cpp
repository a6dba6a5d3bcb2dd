#include "platform/shell/win32/png_icon.h"

#include <cstring>
#include <vector>

#include "platform/shell/icon_pixels.h"
#include "platform/shell/png_pixels.h"
#include "platform/win32/error.h"

namespace qorvel::shell {
namespace {

// The largest PNG side decoded: 4096 x 4096 takes 64 MB at 4 bytes a pixel.
constexpr int largestSide = 4096;

// A 32-bit top-down DIB section holding `pixels`, straight BGRA.
Result<UniqueBitmap> colourBitmap(const SquarePixels& pixels) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = pixels.size;
    info.bmiHeader.biHeight = -pixels.size;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    UniqueBitmap bitmap(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    if (!bitmap) {
        return std::unexpected(win32::lastError("创建图标位图失败"));
    }
    std::memcpy(bits, pixels.bytes.data(), pixels.bytes.size());
    return bitmap;
}

}  // namespace

Result<UniqueIcon> iconFromPng(std::span<const std::uint8_t> png, int size) {
    auto image = decodeSquarePng(png, largestSide);
    if (!image) {
        return std::unexpected(image.error());
    }
    auto colour = colourBitmap(shrinkToIcon(image->bytes, image->size, size));
    if (!colour) {
        return std::unexpected(colour.error());
    }
    // The colour bitmap's alpha decides; the mask only has to be there, and blank.
    const std::vector<std::uint8_t> blank(static_cast<std::size_t>((size + 15) / 16 * 2) * size);
    UniqueBitmap mask(CreateBitmap(size, size, 1, 1, blank.data()));
    if (!mask) {
        return std::unexpected(win32::lastError("创建图标掩码失败"));
    }
    ICONINFO info{};
    info.fIcon = TRUE;
    info.hbmColor = colour->get();
    info.hbmMask = mask.get();
    UniqueIcon icon(CreateIconIndirect(&info));
    if (!icon) {
        return std::unexpected(win32::lastError("创建图标失败"));
    }
    return icon;
}

int smallIconSize() {
    return GetSystemMetricsForDpi(SM_CXSMICON, GetDpiForSystem());
}

}  // namespace qorvel::shell
