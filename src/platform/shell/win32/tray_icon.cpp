/*
 * Shows an icon in the notification area and answers clicks on it through a hidden window. The
 * public setters for image and label go through the dispatcher to the UI thread, where Impl owns
 * the window, the icon and the retry timer. An image that can't be placed yet is tried again by
 * timer, and one lost with a restarted taskbar is rebuilt from the stored PNG bytes. Clicks come
 * back as window messages and lead to the menu, the click action or the attached window.
 */
#include <chrono>
#include <system_error>
#include <thread>
#include <utility>

#include "log/log.h"
#include "platform/shell/placement.h"
#include "platform/shell/win32/png_icon.h"
#include "platform/shell/win32/tray_impl.h"
#include "platform/shell/win32/window_impl.h"
#include "platform/win32/wide.h"

namespace qorvel::shell {
namespace {

constexpr UINT iconId = 1;
constexpr UINT pointerMessage = WM_APP + 2;
constexpr UINT_PTR retryTimer = 1;
// At login the taskbar may come up well after the programs that start with it.
constexpr UINT retryIntervalMs = 2000;
// With the interval above, 60 tries span about two minutes.
constexpr int retries = 60;

Status uiThreadGone() {
    return fail("界面线程已结束");
}

}  // namespace

// Impl is on the heap before its window is made, because the window stores its address; moving the
// unique_ptr later leaves that address unchanged. Messages sent during creation find `window`
// still empty.
Result<std::unique_ptr<TrayIcon::Impl>> TrayIcon::Impl::create(Dispatcher& dispatcher,
                                                               const std::string& title) {
    auto impl = std::make_unique<Impl>(dispatcher);
    const std::wstring wideTitle = win32::toWide(title);
    auto window = createMessageWindow(
        {.className = trayWindowClassName, .title = wideTitle.c_str(), .exStyle = WS_EX_TOOLWINDOW}, *impl);
    if (!window) {
        return std::unexpected(window.error());
    }
    impl->window = std::move(*window);
    return impl;
}

// hWnd and uID together name the icon to the shell. The shell reads the other fields only as far
// as `flags` selects them, so one filling serves adding, changing and deleting.
NOTIFYICONDATAW TrayIcon::Impl::notifyData(UINT flags) const {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window.get();
    data.uID = iconId;
    data.uFlags = flags;
    data.uCallbackMessage = pointerMessage;
    data.hIcon = icon.get();
    return data;
}

Status TrayIcon::Impl::showImage(std::span<const std::uint8_t> bytes) {
    if (!window) {
        return fail("托盘图标已移除");
    }
    auto made = iconFromPng(bytes, smallIconSize());
    if (!made) {
        return std::unexpected(made.error());
    }
    // Stored only once decoding has succeeded: a bad PNG leaves the former image and its bytes in
    // place.
    png.assign(bytes.begin(), bytes.end());
    icon = std::move(*made);
    NOTIFYICONDATAW data = notifyData(NIF_ICON);
    // A failed change means that the area no longer has the icon, so it is added anew.
    if (!added || !Shell_NotifyIconW(NIM_MODIFY, &data)) {
        addToNotificationArea();
    }
    return {};
}

bool TrayIcon::Impl::tryAdding() {
    NOTIFYICONDATAW data = notifyData(NIF_MESSAGE | NIF_ICON);
    // An icon the notification area still has only needs the new image.
    added = Shell_NotifyIconW(NIM_ADD, &data) || Shell_NotifyIconW(NIM_MODIFY, &data);
    if (added) {
        KillTimer(window.get(), retryTimer);
        retriesLeft = 0;
    }
    return added;
}

void TrayIcon::Impl::addToNotificationArea() {
    // A nonzero retriesLeft means the timer is already running; a new image in that time neither
    // restarts the timer nor extends the count.
    if (!tryAdding() && retriesLeft == 0) {
        retriesLeft = retries;
        SetTimer(window.get(), retryTimer, retryIntervalMs, nullptr);
    }
}

void TrayIcon::Impl::retryAdding() {
    // The count falls only on a failed try. At 1, one more failure makes it 0 and ends the timer;
    // a later showImage can then start a full round again.
    if (!tryAdding() && --retriesLeft == 0) {
        KillTimer(window.get(), retryTimer);
        log::fatal().msg("通知区域不接受托盘图标");
    }
}

void TrayIcon::Impl::removeFromNotificationArea() {
    KillTimer(window.get(), retryTimer);
    if (added) {
        NOTIFYICONDATAW data = notifyData(0);
        Shell_NotifyIconW(NIM_DELETE, &data);
        added = false;
    }
}

void TrayIcon::Impl::onPointer(UINT event) {
    if (event == WM_RBUTTONUP) {
        openMenu();
    } else if (event == WM_LBUTTONUP) {
        if (leftClick) {
            leftClick();
        } else {
            toggleAttachedWindow();
        }
    }
}

void TrayIcon::Impl::openMenu() {
    if (menu.entries().empty()) {
        return;
    }
    UniqueMenu popup(CreatePopupMenu());
    if (!popup) {
        return;
    }
    for (std::size_t index = 0; index < menu.entries().size(); ++index) {
        // The item carries an id derived from its index, which runCommand turns back into the
        // entry.
        AppendMenuW(popup.get(), MF_STRING, Menu::commandId(index),
                    win32::toWide(menu.entries()[index].label).c_str());
    }
    POINT at{};
    GetCursorPos(&at);
    // The menu has the keyboard, and closes when the user clicks elsewhere, only while its owner is the
    // foreground window; the null message afterwards lets the next click open it again. Windows lets a
    // hidden window be the foreground, but Wine gives the X keyboard focus only to a shown one, so the
    // owner is shown while the menu is open: at its size of nothing it draws nothing and takes no clicks.
    SetWindowPos(window.get(), nullptr, at.x, at.y, 0, 0, SWP_NOACTIVATE | SWP_NOZORDER | SWP_SHOWWINDOW);
    SetForegroundWindow(window.get());
    // The system setting says whether menus open to the left or right of their point.
    const UINT align = GetSystemMetrics(SM_MENUDROPALIGNMENT) != 0 ? TPM_RIGHTALIGN : TPM_LEFTALIGN;
    // Returns when the menu closes. The choice comes separately as WM_COMMAND with the item's id,
    // so the popup itself is not needed by then.
    TrackPopupMenuEx(popup.get(), TPM_RIGHTBUTTON | TPM_BOTTOMALIGN | align, at.x, at.y, window.get(),
                     nullptr);
    PostMessageW(window.get(), WM_NULL, 0, 0);
    ShowWindow(window.get(), SW_HIDE);
}

void TrayIcon::Impl::runCommand(unsigned command) const {
    const auto& entries = menu.entries();
    // With three entries only firstCommandId to firstCommandId + 2 pass; other ids are ignored.
    if (command < Menu::firstCommandId || command - Menu::firstCommandId >= entries.size()) {
        return;
    }
    // A slow action must not hold up the event loop, so each click gets a thread of its own.
    try {
        // The thread gets its own copy of the action, so replacing the menu while it runs doesn't
        // affect it.
        std::thread(entries[command - Menu::firstCommandId].action).detach();
    } catch (const std::system_error& e) {
        log::error().err(Error(e.what())).msg("启动菜单操作失败");
    }
}

void TrayIcon::Impl::toggleAttachedWindow() {
    if (attached == nullptr) {
        return;
    }
    HWND shown = attached->impl().handle();
    if (IsWindowVisible(shown)) {
        ShowWindow(shown, SW_HIDE);
        return;
    }
    NOTIFYICONIDENTIFIER identifier{};
    identifier.cbSize = sizeof(identifier);
    identifier.hWnd = window.get();
    identifier.uID = iconId;
    RECT iconArea{};
    // Without a known icon position the pointer stands in, as an area of one pixel: a pointer at
    // (1900, 1060) gives {1900, 1060, 1901, 1061}.
    if (FAILED(Shell_NotifyIconGetRect(&identifier, &iconArea))) {
        POINT pointer{};
        GetCursorPos(&pointer);
        iconArea = {pointer.x, pointer.y, pointer.x + 1, pointer.y + 1};
    }
    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromRect(&iconArea, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT bounds{};
    GetWindowRect(shown, &bounds);
    // The work area, unlike the full monitor area, leaves out the taskbar.
    const Point corner = placeNextToIcon(
        {iconArea.left, iconArea.top, iconArea.right, iconArea.bottom}, bounds.right - bounds.left,
        bounds.bottom - bounds.top,
        {monitor.rcWork.left, monitor.rcWork.top, monitor.rcWork.right, monitor.rcWork.bottom}, gap);
    // Moved while still hidden, so that it doesn't appear at its old place first.
    SetWindowPos(shown, nullptr, corner.x, corner.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    attached->show();
}

LRESULT TrayIcon::Impl::handleMessage(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    // The number of a registered message is known only at run time, so it can't be a case label
    // below.
    if (message == taskbarCreated) {
        // Explorer restarted with an empty notification area, perhaps at another DPI.
        added = false;
        // A copy is passed because showImage assigns its argument to `png`, and a vector must not
        // be assigned from a range of itself.
        if (!png.empty()) {
            (void)showImage(std::vector<std::uint8_t>(png));
        }
        return 0;
    }
    switch (message) {
        case pointerMessage:
            onPointer(LOWORD(lParam));
            return 0;
        case WM_COMMAND:
            // A high word of zero marks a command from a menu.
            if (HIWORD(wParam) == 0) {
                runCommand(LOWORD(wParam));
            }
            return 0;
        case WM_TIMER:
            if (wParam == retryTimer) {
                retryAdding();
            }
            return 0;
        case WM_DESTROY:
            removeFromNotificationArea();
            return 0;
        // The system is already destroying the handle; giving it up keeps the owner from
        // destroying it again.
        case WM_NCDESTROY:
            (void)window.release();
            break;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

TrayIcon::TrayIcon(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

TrayIcon::~TrayIcon() = default;

Status TrayIcon::setIcon(std::span<const std::uint8_t> png) {
    // Stays the answer if the dispatcher is closed and the work never runs. Otherwise run()
    // returns after the work is done, so capturing locals by reference is enough.
    Status result = uiThreadGone();
    impl_->dispatcher.run([&] { result = impl_->showImage(png); });
    return result;
}

void TrayIcon::setLabel(std::string label) {
    impl_->dispatcher.run([&] { impl_->label = std::move(label); });
}

// Gives an empty string when the dispatcher is closed.
std::string TrayIcon::label() const {
    std::string label;
    impl_->dispatcher.run([&] { label = impl_->label; });
    return label;
}

void TrayIcon::setMenu(Menu menu) {
    impl_->menu = std::move(menu);
}

// A set action takes the left click in place of the attached window; an empty one gives it back.
void TrayIcon::onLeftClick(std::function<void()> action) {
    impl_->leftClick = std::move(action);
}

// Only the address is kept, so the window must outlive its use by clicks.
void TrayIcon::attachWindow(Window& window, int gap) {
    impl_->attached = &window;
    impl_->gap = gap;
    window.impl().hideOnDeactivate = true;
}

}  // namespace qorvel::shell
