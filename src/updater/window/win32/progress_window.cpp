/*
 * Owns the progress window and runs its message loop on the thread that created it. Senders on
 * other threads touch the window just by posting drainMessage; the handler then empties the
 * channel into state_, logs the status lines, starts the close timer and asks for a repaint. The
 * timer and the user both close through WM_CLOSE, where mayClose can hold the window back until
 * the steps are done. Destruction clears window_, which ends the loop in run().
 */
#include "updater/window/win32/progress_window.h"

#include <chrono>
#include <string>
#include <utility>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"
#include "updater/window/layout.h"
#include "updater/window/run_gui.h"
#include "updater/window/win32/painter.h"

namespace qorvel::updater {
namespace {

// Posted by the channel's senders: messages are waiting, or the channel was closed.
constexpr UINT drainMessage = WM_APP + 1;
// Identifies the timer in WM_TIMER and KillTimer; setting it again under the same id replaces the
// one running.
constexpr UINT_PTR closeTimer = 1;

constexpr DWORD windowStyle = WS_OVERLAPPEDWINDOW;
constexpr DWORD windowExStyle = 0;

Status registerWindowClass(WNDPROC procedure) {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof(windowClass);
    // Wrapping depends on the width, so every resize repaints everything.
    windowClass.style = CS_HREDRAW | CS_VREDRAW;
    windowClass.lpfnWndProc = procedure;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    windowClass.lpszClassName = progressWindowClassName;
    // The class stays registered after a window is gone, so a later window in the same process
    // finds it there and uses it.
    if (RegisterClassExW(&windowClass) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS) {
        return std::unexpected(win32::lastError("注册窗口类失败"));
    }
    return {};
}

// The layout sizes describe the client area, so the title bar and borders for this DPI are added
// around it. FALSE means the window has no menu.
SIZE outerSizeFor(UINT dpi) {
    RECT frame{.left = 0,
               .top = 0,
               .right = scaledToDpi(clientWidthDips, static_cast<int>(dpi)),
               .bottom = scaledToDpi(clientHeightDips, static_cast<int>(dpi))};
    AdjustWindowRectExForDpi(&frame, windowStyle, FALSE, windowExStyle, dpi);
    return {.cx = frame.right - frame.left, .cy = frame.bottom - frame.top};
}

}  // namespace

// The object lives on the heap because the window keeps its address in its user data; it must not
// move while the window exists. When create() fails, the destructor cleans up what was made so
// far.
Result<std::unique_ptr<ProgressWindow>> ProgressWindow::open(UpdateChannel& channel, WindowLinks links) {
    auto window = std::make_unique<ProgressWindow>(channel, std::move(links));
    if (auto created = window->create(); !created) {
        return std::unexpected(created.error());
    }
    return window;
}

ProgressWindow::ProgressWindow(UpdateChannel& channel, WindowLinks links)
    : channel_(channel), links_(std::move(links)) {}

// The wake-up is removed before the window goes. If the window still exists, DestroyWindow sends
// WM_NCDESTROY before it returns, so destroyed() runs while the members are still alive.
ProgressWindow::~ProgressWindow() {
    channel_.onChange(nullptr);
    if (window_ != nullptr) {
        DestroyWindow(window_);
    }
}

Status ProgressWindow::create() {
    if (auto registered = registerWindowClass(&ProgressWindow::procedure); !registered) {
        return registered;
    }
    const std::wstring title = win32::toWide(windowTitle);
    // The window's monitor isn't known before it exists, so the system DPI serves as a first
    // guess.
    const SIZE size = outerSizeFor(GetDpiForSystem());
    // The position is the system's choice; the size is corrected below once the window's own DPI is known.
    HWND window =
        CreateWindowExW(windowExStyle, progressWindowClassName, title.c_str(), windowStyle, CW_USEDEFAULT,
                        CW_USEDEFAULT, size.cx, size.cy, nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (window == nullptr) {
        return std::unexpected(win32::lastError("创建更新窗口失败"));
    }
    // window_ is already set here: WM_NCCREATE arrives during CreateWindowExW. The DPI comes first
    // because fitClientArea reads it.
    adoptDpi(GetDpiForWindow(window));
    fitClientArea();
    // Posting returns without waiting for the window's thread, so a sender isn't held up by
    // painting. The callback captures the handle and not this object, so a copy that a sender is
    // still running can't reach a destroyed ProgressWindow.
    channel_.onChange([window] { PostMessageW(window, drainMessage, 0, 0); });
    // Whatever was sent before the wake-up was in place.
    PostMessageW(window, drainMessage, 0, 0);
    ShowWindow(window, SW_SHOWNORMAL);
    // Paints the first frame now instead of when the message queue runs dry.
    UpdateWindow(window);
    return {};
}

Status ProgressWindow::run() {
    MSG message;
    // destroyed() clears window_ during dispatch, so closing the window ends the loop without a
    // quit message that an outer loop would also see.
    while (window_ != nullptr) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        // GetMessageW gives -1 on failure, which a plain test for non-zero would take for a
        // message.
        if (got == -1) {
            return std::unexpected(win32::lastError("窗口消息循环失败"));
        }
        if (got == 0) {
            // Someone asked this thread to quit: pass it on to whoever loops outside.
            PostQuitMessage(static_cast<int>(message.wParam));
            break;
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return {};
}

LRESULT CALLBACK ProgressWindow::procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    // The first message that carries the pointer passed to CreateWindowExW; from here on the user
    // data leads from the handle to the object.
    if (message == WM_NCCREATE) {
        auto* self = static_cast<ProgressWindow*>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams);
        self->window_ = window;
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    }
    auto* self = reinterpret_cast<ProgressWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    // Some messages arrive before WM_NCCREATE, and others could follow destroyed(); both get the
    // default handling.
    if (self == nullptr) {
        return DefWindowProcW(window, message, wParam, lParam);
    }
    return self->handle(message, wParam, lParam);
}

LRESULT ProgressWindow::handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case drainMessage:
            drain();
            return 0;
        case WM_TIMER:
            if (wParam == closeTimer) {
                // Windows timers repeat, so this one is stopped after its first tick. The close is
                // posted as WM_CLOSE to take the same path as the user's; drain() sets the timer
                // once done is true, so askToClose lets it through.
                KillTimer(window_, closeTimer);
                PostMessageW(window_, WM_CLOSE, 0, 0);
                return 0;
            }
            break;
        case WM_CLOSE:
            if (!mayClose()) {
                return 0;
            }
            break;  // the default destroys the window
        case WM_ERASEBKGND:
            return 1;  // the frame paints every pixel
        case WM_PAINT:
            paint();
            return 0;
        // The caller supplies the device context, so there is no BeginPaint and the whole client
        // area is drawn.
        case WM_PRINTCLIENT: {
            RECT client;
            GetClientRect(window_, &client);
            paintFrame(reinterpret_cast<HDC>(wParam), client, state_, font_.get(), dpi_);
            return 0;
        }
        case WM_DPICHANGED: {
            // The new DPI and font are in place before the resize, so a repaint it causes already
            // uses them.
            adoptDpi(HIWORD(wParam));
            const auto* suggested = reinterpret_cast<const RECT*>(lParam);
            SetWindowPos(window_, nullptr, suggested->left, suggested->top,
                         suggested->right - suggested->left, suggested->bottom - suggested->top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
            InvalidateRect(window_, nullptr, FALSE);
            return 0;
        }
        case WM_NCDESTROY: {
            // The default handling needs the handle, so it runs before destroyed() clears it.
            const LRESULT result = DefWindowProcW(window_, message, wParam, lParam);
            destroyed();
            return result;
        }
        default:
            break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

void ProgressWindow::fitClientArea() {
    const SIZE size = outerSizeFor(dpi_);
    SetWindowPos(window_, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void ProgressWindow::adoptDpi(UINT dpi) {
    // GetDpiForWindow reports 0 for an invalid handle; 96 then keeps the scaling usable. Resetting
    // font_ frees the previous font.
    dpi_ = dpi == 0 ? USER_DEFAULT_SCREEN_DPI : dpi;
    font_.reset(createLabelFont(dpi_));
}

void ProgressWindow::drain() {
    // One wake-up takes everything waiting, so the further drainMessages of a burst find the
    // channel empty and change nothing.
    const DrainOutcome outcome = drainChannel(channel_, state_);
    for (const std::string& line : outcome.statusLines) {
        log(line);
    }
    if (outcome.closeAfter) {
        // SetTimer counts in milliseconds, so 3 seconds become 3000. A delay of zero still goes
        // through the timer, which Windows raises to its shortest interval.
        const auto delay = std::chrono::duration_cast<std::chrono::milliseconds>(*outcome.closeAfter);
        SetTimer(window_, closeTimer, static_cast<UINT>(delay.count()), nullptr);
    }
    if (outcome.redraw) {
        // Painted when the thread's queue runs dry, so a burst shows only its last state.
        InvalidateRect(window_, nullptr, FALSE);
    }
}

bool ProgressWindow::mayClose() {
    // Read before askToClose sets the flag, so repeated clicks on the close button fire the
    // cancellation and log the closing text just once.
    const bool alreadyAsked = state_.closeAsked;
    // Without a closeMustWait callback the window may close at any time.
    if (askToClose(state_, links_.closeMustWait && links_.closeMustWait())) {
        return true;
    }
    if (!alreadyAsked) {
        // What can still be given up is given up now; the rest ends by itself.
        if (links_.fireCancellation) {
            links_.fireCancellation();
        }
        log(closingStatus);
        InvalidateRect(window_, nullptr, FALSE);
    }
    return false;
}

void ProgressWindow::log(std::string_view line) const {
    if (links_.logStatus) {
        links_.logStatus(line);
    }
}

void ProgressWindow::paint() {
    PAINTSTRUCT paintInfo;
    // BeginPaint also marks the invalid area as painted; without it Windows would keep sending
    // WM_PAINT.
    HDC dc = BeginPaint(window_, &paintInfo);
    RECT client;
    GetClientRect(window_, &client);
    paintFrame(dc, client, state_, font_.get(), dpi_);
    EndPaint(window_, &paintInfo);
}

void ProgressWindow::destroyed() {
    // No sender wakes a window that is gone.
    channel_.onChange(nullptr);
    // Clearing the user data sends later messages to the default handling, and the null window_
    // keeps the destructor from destroying the window again.
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    window_ = nullptr;
}

}  // namespace qorvel::updater
