#include "updater/window/run_gui.h"

#include <windows.h>

#include <utility>

#include "updater/window/win32/progress_window.h"

namespace qorvel::updater {
namespace {

// Fires the cancellation on every way out of the window's life, a failed start included.
class CancellationOnExit {
public:
    explicit CancellationOnExit(std::function<void()> fire) : fire_(std::move(fire)) {}
    ~CancellationOnExit() {
        if (fire_) {
            fire_();
        }
    }
    CancellationOnExit(const CancellationOnExit&) = delete;
    CancellationOnExit& operator=(const CancellationOnExit&) = delete;

private:
    std::function<void()> fire_;
};

// Windows made on this thread follow the DPI of the monitor they are on; the thread's previous
// awareness comes back on the way out.
class PerMonitorDpiAwareness {
public:
    PerMonitorDpiAwareness()
        : previous_(SetThreadDpiAwarenessContext(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) {}
    ~PerMonitorDpiAwareness() {
        if (previous_ != nullptr) {
            SetThreadDpiAwarenessContext(previous_);
        }
    }
    PerMonitorDpiAwareness(const PerMonitorDpiAwareness&) = delete;
    PerMonitorDpiAwareness& operator=(const PerMonitorDpiAwareness&) = delete;

private:
    DPI_AWARENESS_CONTEXT previous_;
};

}  // namespace

Status runGUI(UpdateChannel& updateChan, std::function<void()> fireCancellation, StatusLog logStatus) {
    const CancellationOnExit cancellation(std::move(fireCancellation));
    const PerMonitorDpiAwareness awareness;
    auto window = ProgressWindow::open(updateChan, std::move(logStatus));
    if (!window) {
        return std::unexpected(window.error());
    }
    return (*window)->run();
}

}  // namespace qorvel::updater
