#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/shell/win32/message_window.h"
#include "platform/shell/window.h"

namespace qorvel::shell {

struct Window::Impl final : private MessageHandler {
    static Result<std::unique_ptr<Impl>> create(const WindowOptions& options);
    // The window goes first: its last messages still read the members below.
    ~Impl() { destroy(); }

    [[nodiscard]] HWND handle() const { return window.get(); }
    void destroy() { window.reset(); }

    LRESULT handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) override;
    void paintPlaceholder(HWND hwnd) const;

    std::wstring title;
    UniqueWindow window;
    std::vector<std::function<void(ClosingEvent&)>> closingHooks;
    bool hideOnDeactivate = false;  // while attached to a tray icon
};

}  // namespace qorvel::shell
