/*
 * Paints the progress window with GDI. paintFrame sets up an off-screen bitmap, has drawFrame draw
 * the whole frame into it and copies the result to the target in one go. drawFrame has to measure
 * the wrapped label before it can lay out the frame, because the bar's position depends on the
 * label's height. Brushes, regions and bitmaps are freed by their owners on scope exit, while the
 * label font belongs to the caller.
 */
#include "updater/window/win32/painter.h"

#include <string>

#include "platform/win32/wide.h"
#include "updater/window/layout.h"
#include "updater/window/win32/gdi.h"

namespace qorvel::updater {
namespace {

// Measuring and drawing share these flags; with different ones the text could wrap differently
// from the height reserved for it. DT_NOPREFIX shows an ampersand as it is instead of underlining
// the next character.
constexpr UINT labelFormat = DT_LEFT | DT_TOP | DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;

COLORREF toColorRef(Rgb colour) {
    return RGB(colour.red, colour.green, colour.blue);
}

// The empty part of the bar: the accent colour faded into the background, as thin bars usually look.
COLORREF trackColour(COLORREF accent, COLORREF background) {
    // One part accent to three parts background, computed in int so the sum can't overflow a byte:
    // accent 0 on background 255 gives 765 / 4 = 191.
    const auto mix = [](BYTE a, BYTE b) { return static_cast<BYTE>((a + 3 * b) / 4); };
    return RGB(mix(GetRValue(accent), GetRValue(background)), mix(GetGValue(accent), GetGValue(background)),
               mix(GetBValue(accent), GetBValue(background)));
}

void fill(HDC dc, const RECT& area, COLORREF colour) {
    const UniqueBrush brush(CreateSolidBrush(colour));
    FillRect(dc, &area, brush.get());
}

RECT toRect(const PixelRect& rect) {
    return {.left = rect.left, .top = rect.top, .right = rect.right, .bottom = rect.bottom};
}

int measureLabel(HDC dc, const std::wstring& text, const PixelRect& area) {
    RECT bounds = toRect(area);
    // DT_CALCRECT draws nothing; it moves the bottom of the rectangle to fit the text wrapped at
    // the given width.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, labelFormat | DT_CALCRECT);
    return bounds.bottom - bounds.top;
}

void drawLabel(HDC dc, const std::wstring& text, const PixelRect& area, const uiState& state) {
    const auto colour = labelColour(state);
    SetTextColor(dc, colour ? toColorRef(*colour) : GetSysColor(COLOR_WINDOWTEXT));
    SetBkMode(dc, TRANSPARENT);
    RECT bounds = toRect(area);
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &bounds, labelFormat);
}

// The track with rounded ends, its left part filled up to `fillRight`; clipped to the rounded shape.
void drawBar(HDC dc, const FrameLayout& layout, COLORREF background) {
    const RECT track = toRect(layout.track);
    // A window too narrow for the insets has a track of zero width, which leaves nothing to draw.
    if (track.right <= track.left) {
        return;
    }
    // CreateRoundRectRgn takes the full width and height of the corner ellipse, hence twice the
    // radius. The extra pixel on the right and bottom keeps the region from cutting off the
    // track's last column and row.
    const int diameter = 2 * layout.cornerRadius;
    const UniqueRegion shape(
        CreateRoundRectRgn(track.left, track.top, track.right + 1, track.bottom + 1, diameter, diameter));
    // The device context takes a copy of the region, so shape can be deleted independently of the
    // clipping.
    SelectClipRgn(dc, shape.get());
    const COLORREF accent = GetSysColor(COLOR_HIGHLIGHT);
    fill(dc, track, trackColour(accent, background));
    fill(dc, {.left = track.left, .top = track.top, .right = layout.fillRight, .bottom = track.bottom},
         accent);
    SelectClipRgn(dc, nullptr);
}

void drawFrame(HDC dc, const RECT& client, const uiState& state, HFONT font, UINT dpi) {
    const COLORREF background = GetSysColor(COLOR_WINDOW);
    fill(dc, client, background);
    // The font must be selected before measuring, since the label height depends on it.
    const Selection fontSelection(dc, font != nullptr ? font : GetStockObject(DEFAULT_GUI_FONT));
    const std::wstring text = win32::toWide(labelText(state));
    const int width = client.right - client.left;
    const int labelHeight = measureLabel(dc, text, labelArea(width, static_cast<int>(dpi)));
    const FrameLayout layout = layoutFrame(width, labelHeight, state.progress, static_cast<int>(dpi));
    drawLabel(dc, text, layout.label, state);
    drawBar(dc, layout, background);
}

}  // namespace

// The caller owns the returned font and has to delete it. If the system metrics can't be read, the
// face name stays empty and GDI picks a font by the remaining attributes.
HFONT createLabelFont(UINT dpi) {
    NONCLIENTMETRICSW metrics{};
    metrics.cbSize = sizeof(metrics);
    LOGFONTW font{};
    if (SystemParametersInfoForDpi(SPI_GETNONCLIENTMETRICS, metrics.cbSize, &metrics, 0, dpi) != FALSE) {
        font = metrics.lfMessageFont;
    } else {
        font.lfCharSet = DEFAULT_CHARSET;
    }
    // A negative height asks for the size of the characters themselves, not of their cells.
    font.lfHeight = -scaledToDpi(labelFontDips, static_cast<int>(dpi));
    // Zero lets GDI choose the character width that matches the new height.
    font.lfWidth = 0;
    return CreateFontIndirectW(&font);
}

void paintFrame(HDC target, const RECT& client, const uiState& state, HFONT font, UINT dpi) {
    const int width = client.right - client.left;
    const int height = client.bottom - client.top;
    const UniqueMemoryDc buffer(CreateCompatibleDC(target));
    // Made compatible with the target, not with the buffer: a new memory context holds a
    // monochrome bitmap, and a bitmap compatible with it would have no colours.
    const UniqueBitmap pixels(CreateCompatibleBitmap(target, width, height));
    if (!buffer || !pixels) {
        // Out of GDI resources: draw straight onto the target rather than not at all.
        drawFrame(target, client, state, font, dpi);
        return;
    }
    // Declared after the bitmap and its context, so it is destroyed first and the bitmap is no
    // longer selected when it is deleted.
    const Selection pixelSelection(buffer.get(), pixels.get());
    const RECT local{.left = 0, .top = 0, .right = width, .bottom = height};
    drawFrame(buffer.get(), local, state, font, dpi);
    BitBlt(target, client.left, client.top, width, height, buffer.get(), 0, 0, SRCCOPY);
}

}  // namespace qorvel::updater
