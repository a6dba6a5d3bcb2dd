/*
 * Builds the toolkit's top-level windows from WindowOptions and handles their messages. The
 * options become styles and a DPI-scaled size, and the window is shown unless it is to start
 * hidden. A close request passes through the hooks and, if none cancels, on to the default
 * handling, which destroys the window; WM_NCDESTROY then empties the owned handle.
 */
#include <utility>

#include "platform/shell/win32/window_impl.h"
#include "platform/win32/wide.h"

namespace qorvel::shell {
namespace {

// A resizable window gets a sizing border in both forms, but the maximize button only with a
// caption to hold it.
DWORD styleFor(const WindowOptions& options) {
    DWORD style = options.frameless ? WS_POPUP : WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    if (options.resizable) {
        style |= options.frameless ? WS_THICKFRAME : WS_THICKFRAME | WS_MAXIMIZEBOX;
    }
    return style;
}

DWORD exStyleFor(const WindowOptions& options) {
    DWORD exStyle = 0;
    if (options.alwaysOnTop) {
        exStyle |= WS_EX_TOPMOST;
    }
    if (options.skipTaskbar) {
        // A tool window gets no task-bar button.
        exStyle |= WS_EX_TOOLWINDOW;
    }
    return exStyle;
}

// At a system DPI of 144, 800 pixels become 800 * 144 / 96 = 1200.
int scaledToSystemDpi(int pixels) {
    return MulDiv(pixels, static_cast<int>(GetDpiForSystem()), USER_DEFAULT_SCREEN_DPI);
}

}  // namespace

Result<std::unique_ptr<Window::Impl>> Window::Impl::create(const WindowOptions& options) {
    auto impl = std::make_unique<Impl>();
    // Kept in Impl because painting draws the title as well.
    impl->title = win32::toWide(options.title);
    // Windows accepts a system colour number plus one in place of a background brush, hence the
    // cast.
    auto window = createMessageWindow({.className = windowClassName,
                                       .title = impl->title.c_str(),
                                       .style = styleFor(options),
                                       .exStyle = exStyleFor(options),
                                       .width = scaledToSystemDpi(options.width),
                                       .height = scaledToSystemDpi(options.height),
                                       .background = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_WINDOW + 1))},
                                      *impl);
    if (!window) {
        return std::unexpected(window.error());
    }
    impl->window = std::move(*window);
    if (!options.hidden) {
        ShowWindow(impl->handle(), SW_SHOW);
    }
    return impl;
}

LRESULT Window::Impl::handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_CLOSE: {
            ClosingEvent event;
            // A cancellation doesn't stop the loop: later hooks still run and can see it in the
            // event.
            for (const auto& hook : closingHooks) {
                hook(event);
            }
            if (event.cancelled()) {
                // Skipping the default handling is what keeps the window open.
                return 0;
            }
            break;
        }
        case WM_ACTIVATE:
            if (hideOnDeactivate && LOWORD(wParam) == WA_INACTIVE) {
                ShowWindow(hwnd, SW_HIDE);
            }
            break;
        case WM_PAINT:
            paintPlaceholder(hwnd);
            return 0;
        case WM_DPICHANGED: {
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            // The system's suggested rectangle fits the new DPI; taking it keeps the window's
            // apparent size.
            SetWindowPos(hwnd, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                         suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
            return 0;
        }
        case WM_NCDESTROY:
            // Closed by the system or by a close request nobody cancelled: the handle is gone.
            (void)window.release();
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

void Window::Impl::paintPlaceholder(HWND hwnd) const {
    PAINTSTRUCT paint;
    // BeginPaint also marks the area as drawn; without it WM_PAINT would keep coming.
    HDC dc = BeginPaint(hwnd, &paint);
    RECT area;
    GetClientRect(hwnd, &area);
    SetBkMode(dc, TRANSPARENT);
    DrawTextW(dc, title.c_str(), -1, &area, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
    EndPaint(hwnd, &paint);
}

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Window::~Window() = default;

void Window::onClosing(std::function<void(ClosingEvent&)> hook) {
    impl_->closingHooks.push_back(std::move(hook));
}

void Window::show() {
    ShowWindow(impl_->handle(), SW_SHOW);
    SetForegroundWindow(impl_->handle());
}

void Window::hide() {
    ShowWindow(impl_->handle(), SW_HIDE);
}

}  // namespace qorvel::shell
