/*
 * Creates windows whose messages end in a MessageHandler object. The handler's address travels as
 * the creation parameter, is stored in the window's user data at WM_NCCREATE and is read back for
 * later messages. The window holds only this raw pointer, so the handler must stay at its address
 * while the window exists.
 */
#include "platform/shell/win32/message_window.h"

#include "platform/win32/error.h"

namespace qorvel::shell {
namespace {

LRESULT CALLBACK forwardMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lParam);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* handler = reinterpret_cast<MessageHandler*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // WM_GETMINMAXINFO, for one, can come before WM_NCCREATE, when no handler is stored yet.
    if (handler == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    if (message == WM_NCDESTROY) {
        // The handler may be gone once the window is; nothing reaches it after this.
        SetWindowLongPtrW(window, GWLP_USERDATA, 0);
    }
    // Uses the pointer read above, so WM_NCDESTROY still arrives although the stored one is
    // cleared.
    return handler->handleMessage(window, message, wParam, lParam);
}

Status registerClass(const WindowSpec& shape, HINSTANCE instance) {
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    // A later window of the same class name stops here and so shares the first one's background.
    if (GetClassInfoExW(instance, shape.className, &existing)) {
        return {};
    }
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    windowClass.lpfnWndProc = forwardMessage;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = shape.className;
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.hbrBackground = shape.background;
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected(win32::lastError("注册窗口类失败"));
    }
    return {};
}

}  // namespace

Result<UniqueWindow> createMessageWindow(const WindowSpec& shape, MessageHandler& handler) {
    const HINSTANCE instance = GetModuleHandleW(nullptr);
    if (auto registered = registerClass(shape, instance); !registered) {
        return std::unexpected(registered.error());
    }
    // Messages arrive during this call, before the caller has the handle.
    HWND window =
        CreateWindowExW(shape.exStyle, shape.className, shape.title, shape.style, CW_USEDEFAULT, CW_USEDEFAULT,
                        shape.width, shape.height, shape.parent, nullptr, instance, &handler);
    if (window == nullptr) {
        return std::unexpected(win32::lastError("创建窗口失败"));
    }
    return UniqueWindow(window);
}

}  // namespace qorvel::shell
