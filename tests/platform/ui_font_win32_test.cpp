// The fonts that menus and windows draw with must show Chinese text. A font without the glyphs
// draws every character as the same empty box (or as nothing), so distinct characters that come
// out as identical pictures mean the glyphs are missing: under Wine, the prefix lacks its font links.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

namespace {

// Side of the square canvas in pixels. Text starts at (4, 4), so a character 24 high still has
// room below and to the right.
constexpr int canvasSize = 64;

// The struct hides the GDI function of the same name, so the call inside needs its leading `::`.
struct DeleteObject {
    void operator()(HGDIOBJ object) const { ::DeleteObject(object); }
};
struct DeleteDc {
    void operator()(HDC dc) const { ::DeleteDC(dc); }
};
using OwnedFont = std::unique_ptr<std::remove_pointer_t<HFONT>, DeleteObject>;
using OwnedBitmap = std::unique_ptr<std::remove_pointer_t<HBITMAP>, DeleteObject>;
using OwnedDc = std::unique_ptr<std::remove_pointer_t<HDC>, DeleteDc>;

using Picture = std::vector<std::uint32_t>;

// Draws single characters black on white and hands back the pixels.
class Canvas {
public:
    // Sets up a memory DC that draws into a bitmap whose pixels the test can read directly.
    // `pixels_` points into the bitmap's own memory and is valid only while `bitmap_` lives. A
    // failed step shows in ready(), which has to be checked before draw().
    Canvas() : dc_(CreateCompatibleDC(nullptr)) {
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = canvasSize;
        // A negative height puts the top row first. With 32 bits per pixel each pixel is one
        // uint32 and rows have no padding.
        info.bmiHeader.biHeight = -canvasSize;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        bitmap_.reset(CreateDIBSection(dc_.get(), &info, DIB_RGB_COLORS, &bits, nullptr, 0));
        pixels_ = static_cast<const std::uint32_t*>(bits);
        SelectObject(dc_.get(), bitmap_.get());
        SetTextColor(dc_.get(), RGB(0, 0, 0));
        SetBkColor(dc_.get(), RGB(255, 255, 255));
    }

    bool ready() const { return dc_ && bitmap_ && pixels_ != nullptr; }

    // ETO_OPAQUE fills the whole area with white before drawing, so nothing of the previous
    // character remains and pictures can be compared. The old font is selected again because a
    // font must not be deleted while a DC still holds it.
    Picture draw(HFONT font, wchar_t character) {
        const HGDIOBJ previous = SelectObject(dc_.get(), font);
        const RECT area{0, 0, canvasSize, canvasSize};
        ExtTextOutW(dc_.get(), 4, 4, ETO_OPAQUE, &area, &character, 1, nullptr);
        // GDI may batch drawing calls; without the flush the pixels could be read before the text
        // is in them.
        GdiFlush();
        SelectObject(dc_.get(), previous);
        return {pixels_, pixels_ + static_cast<std::size_t>(canvasSize) * canvasSize};
    }

private:
    OwnedDc dc_;
    OwnedBitmap bitmap_;
    const std::uint32_t* pixels_ = nullptr;
};

// Compares with the top left pixel, which lies outside the text's origin at (4, 4). The picture
// must not be empty.
bool blank(const Picture& picture) {
    const std::uint32_t background = picture.front();
    for (const std::uint32_t pixel : picture) {
        if (pixel != background) {
            return false;
        }
    }
    return true;
}

// The system checks `cbSize` to know which layout of the structure it is filling, so it is set
// before the call.
std::optional<NONCLIENTMETRICSW> systemMetrics() {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof(metrics), &metrics, 0)) {
        return std::nullopt;
    }
    return metrics;
}

LOGFONTW namedFont(const wchar_t* face) {
    LOGFONTW font{};
    // A negative height asks for a character height, a positive one for a cell height.
    font.lfHeight = -12;
    font.lfCharSet = DEFAULT_CHARSET;
    wcsncpy_s(font.lfFaceName, LF_FACESIZE, face, _TRUNCATE);
    return font;
}

struct UiFont {
    std::string name;
    LOGFONTW font;
};

// Leaves out the metrics fonts when the query fails, so the test asserts systemMetrics() first;
// otherwise they would go unchecked without a failure.
std::vector<UiFont> uiFonts() {
    std::vector<UiFont> fonts;
    if (const auto metrics = systemMetrics()) {
        fonts.push_back({"menu font", metrics->lfMenuFont});
        fonts.push_back({"message font", metrics->lfMessageFont});
        fonts.push_back({"caption font", metrics->lfCaptionFont});
    }
    LOGFONTW gui{};
    if (GetObjectW(GetStockObject(DEFAULT_GUI_FONT), sizeof(gui), &gui) == sizeof(gui)) {
        fonts.push_back({"default GUI font", gui});
    }
    for (const wchar_t* face :
         {L"Tahoma", L"MS Shell Dlg", L"MS Shell Dlg 2", L"Microsoft Sans Serif", L"Segoe UI"}) {
        fonts.push_back({std::string(face, face + wcslen(face)), namedFont(face)});
    }
    return fonts;
}

// CreateFontIndirectW succeeds even for a face that is not installed, as GDI picks a substitute,
// so only the drawn pixels tell whether the glyphs exist. Six different characters must give six
// different pictures; a font that draws the same box for each would leave one in the set.
TEST(UiFont, EveryUiFontDrawsDistinctChineseGlyphs) {
    // The tray menu's entries and characters of the status lines.
    const std::wstring text = L"检查更新退出";
    ASSERT_TRUE(systemMetrics().has_value());
    Canvas canvas;
    ASSERT_TRUE(canvas.ready());

    for (UiFont& entry : uiFonts()) {
        SCOPED_TRACE(entry.name);
        // Big enough that distinct glyphs cannot round to the same few pixels.
        entry.font.lfHeight = -24;
        const OwnedFont font(CreateFontIndirectW(&entry.font));
        ASSERT_TRUE(font);

        std::set<Picture> distinct;
        for (const wchar_t character : text) {
            const Picture picture = canvas.draw(font.get(), character);
            EXPECT_FALSE(blank(picture))
                << "nothing drawn for U+" << std::hex << static_cast<unsigned>(character);
            distinct.insert(picture);
        }
        EXPECT_EQ(distinct.size(), text.size()) << "distinct characters look the same: missing glyphs";
    }
}

}  // namespace
