/*
 * Pairs each kind of window-system handle with its null value and the call that frees it, so that
 * UniqueResource can own it. The owners differ only in these traits, which keeps a handle from
 * being freed with the wrong call.
 */
#pragma once

#include <windows.h>

#include "platform/win32/handle.h"

namespace qorvel::shell {

struct WindowTraits {
    using Value = HWND;
    static Value empty() { return nullptr; }
    static bool isValid(Value window) { return window != nullptr; }
    // DestroyWindow works only on the thread that created the window, so the owner must give it up
    // there.
    static void close(Value window) { DestroyWindow(window); }
};
using UniqueWindow = win32::UniqueResource<WindowTraits>;

struct IconTraits {
    using Value = HICON;
    static Value empty() { return nullptr; }
    static bool isValid(Value icon) { return icon != nullptr; }
    static void close(Value icon) { DestroyIcon(icon); }
};
using UniqueIcon = win32::UniqueResource<IconTraits>;

struct MenuTraits {
    using Value = HMENU;
    static Value empty() { return nullptr; }
    static bool isValid(Value menu) { return menu != nullptr; }
    static void close(Value menu) { DestroyMenu(menu); }
};
using UniqueMenu = win32::UniqueResource<MenuTraits>;

struct BitmapTraits {
    using Value = HBITMAP;
    static Value empty() { return nullptr; }
    static bool isValid(Value bitmap) { return bitmap != nullptr; }
    static void close(Value bitmap) { DeleteObject(bitmap); }
};
using UniqueBitmap = win32::UniqueResource<BitmapTraits>;

}  // namespace qorvel::shell
