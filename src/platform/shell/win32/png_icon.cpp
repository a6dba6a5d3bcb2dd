#include "platform/shell/win32/png_icon.h"

#include <wincodec.h>
#include <wrl/client.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/shell/icon_pixels.h"
#include "platform/win32/error.h"

namespace qorvel::shell {
namespace {

using Microsoft::WRL::ComPtr;

// The largest PNG side decoded: 4096 x 4096 takes 64 MB at 4 bytes a pixel.
constexpr UINT largestSide = 4096;

Error comError(std::string context, HRESULT result) {
    return win32::windowsError(std::move(context), static_cast<DWORD>(result));
}

struct DecodedImage {
    int size = 0;
    std::vector<std::uint8_t> premultiplied;
};

// Decodes a square PNG into premultiplied BGRA.
Result<DecodedImage> decodePng(std::span<const std::uint8_t> png) {
    ComPtr<IWICImagingFactory> factory;
    HRESULT result = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_PPV_ARGS(factory.GetAddressOf()));
    if (FAILED(result)) {
        return std::unexpected(comError("创建图像解码器失败", result));
    }
    ComPtr<IWICStream> stream;
    result = factory->CreateStream(stream.GetAddressOf());
    if (SUCCEEDED(result)) {
        // WIC only reads from the memory it is given.
        result = stream->InitializeFromMemory(const_cast<BYTE*>(png.data()), static_cast<DWORD>(png.size()));
    }
    ComPtr<IWICBitmapDecoder> decoder;
    if (SUCCEEDED(result)) {
        result = factory->CreateDecoderFromStream(stream.Get(), &GUID_ContainerFormatPng,
                                                  WICDecodeMetadataCacheOnDemand, decoder.GetAddressOf());
    }
    ComPtr<IWICBitmapFrameDecode> frame;
    if (SUCCEEDED(result)) {
        result = decoder->GetFrame(0, frame.GetAddressOf());
    }
    UINT width = 0;
    UINT height = 0;
    if (SUCCEEDED(result)) {
        result = frame->GetSize(&width, &height);
    }
    if (FAILED(result)) {
        return std::unexpected(comError("解码PNG图像失败", result));
    }
    if (width != height || width == 0 || width > largestSide) {
        return fail("图标图像须为正方形，边长不超过" + std::to_string(largestSide) + "像素");
    }
    ComPtr<IWICFormatConverter> converter;
    result = factory->CreateFormatConverter(converter.GetAddressOf());
    if (SUCCEEDED(result)) {
        result = converter->Initialize(frame.Get(), GUID_WICPixelFormat32bppPBGRA, WICBitmapDitherTypeNone,
                                       nullptr, 0.0, WICBitmapPaletteTypeCustom);
    }
    DecodedImage image{static_cast<int>(width), std::vector<std::uint8_t>(std::size_t{width} * height * 4)};
    if (SUCCEEDED(result)) {
        result = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.premultiplied.size()),
                                       image.premultiplied.data());
    }
    if (FAILED(result)) {
        return std::unexpected(comError("转换PNG图像失败", result));
    }
    return image;
}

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
    auto image = decodePng(png);
    if (!image) {
        return std::unexpected(image.error());
    }
    auto colour = colourBitmap(shrinkToIcon(image->premultiplied, image->size, size));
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
