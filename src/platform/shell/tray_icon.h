#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "common/error.h"

namespace qorvel::shell {

class Menu;
class Window;

// The class of the hidden window that receives the icon's clicks and menu commands.
inline constexpr const wchar_t* trayWindowClassName = L"QorvelTrayIcon";

// An icon in the notification area. Made by Application::newTrayIcon; it shows once it has an image.
// setIcon and setLabel may be called from any thread: they run on the UI thread and wait for it;
// everything else belongs to the UI thread.
class TrayIcon {
public:
    TrayIcon(const TrayIcon&) = delete;
    TrayIcon& operator=(const TrayIcon&) = delete;
    ~TrayIcon();

    // The image from PNG bytes, scaled to the small-icon size of the screen's DPI.
    Status setIcon(std::span<const std::uint8_t> png);
    // Kept with the icon; the Windows notification area shows no label.
    void setLabel(std::string label);
    [[nodiscard]] std::string label() const;

    // A right click opens the menu at the pointer.
    void setMenu(Menu menu);
    // Replaces the left click's default, which shows or hides the attached window.
    void onLeftClick(std::function<void()> action);
    // A window shown through the icon appears next to it, `gap` pixels away, and hides again when it
    // loses the focus.
    void attachWindow(Window& window, int gap);

    struct Impl;
    [[nodiscard]] Impl& impl() { return *impl_; }

private:
    friend class Application;
    explicit TrayIcon(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace qorvel::shell
