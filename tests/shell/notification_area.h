#pragma once

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace qorvel::testing {

// Whether the notification area holds the icon of the tray's window: it refuses to change one it
// doesn't know.
inline bool notificationAreaHas(HWND trayWindow) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = trayWindow;
    data.uID = 1;
    return Shell_NotifyIconW(NIM_MODIFY, &data) != FALSE;
}

}  // namespace qorvel::testing
