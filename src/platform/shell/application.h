#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "common/error.h"

namespace qorvel::shell {

class TrayIcon;
class Window;
struct WindowOptions;

struct AppIdentity {
    std::string name;
    std::string description;
};

// The desktop application: owns its windows and tray icons and runs the event loop. Made, and run, on
// the thread that becomes the UI thread; everything but quit() belongs to that thread.
class Application {
public:
    static Result<std::unique_ptr<Application>> create(AppIdentity identity);
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    [[nodiscard]] const AppIdentity& identity() const;

    Result<Window*> newWindow(const WindowOptions& options);
    Result<TrayIcon*> newTrayIcon();

    // Runs the event loop until quit(); once per application.
    Status run();

    // From any thread: removes the tray icons and windows, ends the event loop, and returns when that
    // is done.
    void quit();

    // From any thread: runs `action` on the UI thread once `delay` has passed, unless the application
    // quits first. `action` must not block. False when the timer could not be set (after quit(), say).
    bool callAfter(std::chrono::milliseconds delay, std::function<void()> action);

private:
    Application();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qorvel::shell
