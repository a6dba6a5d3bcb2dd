#pragma once

// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/shell/menu.h"
#include "platform/shell/tray_icon.h"
#include "platform/shell/win32/dispatcher.h"
#include "platform/shell/win32/handles.h"
#include "platform/shell/win32/message_window.h"

namespace qorvel::shell {

struct TrayIcon::Impl final : private MessageHandler {
    static Result<std::unique_ptr<Impl>> create(Dispatcher& dispatcher, const std::string& title);
    explicit Impl(Dispatcher& uiThread) : dispatcher(uiThread) {}
    // The window goes first: its last messages still read the members below.
    ~Impl() { destroy(); }

    Status showImage(std::span<const std::uint8_t> bytes);
    void destroy() { window.reset(); }

    LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
    [[nodiscard]] NOTIFYICONDATAW notifyData(UINT flags) const;
    bool tryAdding();
    void addToNotificationArea();
    void retryAdding();
    void removeFromNotificationArea();
    void onPointer(UINT event);
    void openMenu();
    void runCommand(unsigned command) const;
    void toggleAttachedWindow();

    Dispatcher& dispatcher;
    // A hidden top-level window: the icon's clicks and the menu's commands come to it, and unlike a
    // message-only window it hears the TaskbarCreated broadcast of a restarted Explorer.
    UniqueWindow window;
    UINT taskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
    std::vector<std::uint8_t> png;  // kept to draw the icon again at the size of a restarted taskbar
    UniqueIcon icon;
    bool added = false;
    int retriesLeft = 0;
    std::string label;
    Menu menu;
    std::function<void()> leftClick;
    Window* attached = nullptr;
    int gap = 0;
};

}  // namespace qorvel::shell
