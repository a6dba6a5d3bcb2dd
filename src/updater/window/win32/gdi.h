#pragma once

#include <windows.h>

#include "platform/win32/handle.h"

namespace qorvel::updater {

template <class Object>
struct GdiObjectTraits {
    using Value = Object;
    static Value empty() { return nullptr; }
    static bool isValid(Value object) { return object != nullptr; }
    static void close(Value object) { DeleteObject(object); }
};
using UniqueFont = win32::UniqueResource<GdiObjectTraits<HFONT>>;
using UniqueBitmap = win32::UniqueResource<GdiObjectTraits<HBITMAP>>;
using UniqueBrush = win32::UniqueResource<GdiObjectTraits<HBRUSH>>;
using UniqueRegion = win32::UniqueResource<GdiObjectTraits<HRGN>>;

struct MemoryDcTraits {
    using Value = HDC;
    static Value empty() { return nullptr; }
    static bool isValid(Value dc) { return dc != nullptr; }
    static void close(Value dc) { DeleteDC(dc); }
};
using UniqueMemoryDc = win32::UniqueResource<MemoryDcTraits>;

// Selects an object into a device context and puts the previous one back on the way out, so that the
// object can be deleted afterwards.
class Selection {
public:
    Selection(HDC dc, HGDIOBJ object) : dc_(dc), previous_(SelectObject(dc, object)) {}
    ~Selection() { SelectObject(dc_, previous_); }
    Selection(const Selection&) = delete;
    Selection& operator=(const Selection&) = delete;

private:
    HDC dc_;
    HGDIOBJ previous_;
};

}  // namespace qorvel::updater
