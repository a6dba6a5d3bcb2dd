#pragma once

#include <functional>
#include <memory>
#include <string>

namespace qorvel::shell {

// The window class, for whoever needs to find the windows of the toolkit (tests driving the program).
inline constexpr const wchar_t* windowClassName = L"QorvelWindow";

struct WindowOptions {
    std::string title;
    int width = 800;  // in pixels at 96 DPI, scaled to the screen's DPI
    int height = 600;
    bool alwaysOnTop = false;
    bool resizable = true;
    bool frameless = false;
    bool hidden = false;
    bool skipTaskbar = false;
};

// A request to close a window, which a hook may cancel.
class ClosingEvent {
public:
    void cancel() { cancelled_ = true; }
    [[nodiscard]] bool cancelled() const { return cancelled_; }

private:
    bool cancelled_ = false;
};

// A top-level window showing a plain placeholder. Made by Application::newWindow; UI thread only.
class Window {
public:
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    // Hooks run in the order of registration, before the window's own handling: a cancelled request
    // leaves the window in place, else the window is destroyed.
    void onClosing(std::function<void(ClosingEvent&)> hook);

    void show();
    void hide();

    struct Impl;
    [[nodiscard]] Impl& impl() { return *impl_; }

private:
    friend class Application;
    explicit Window(std::unique_ptr<Impl> impl);

    std::unique_ptr<Impl> impl_;
};

}  // namespace qorvel::shell
