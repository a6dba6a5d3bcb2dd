/*
 * Shows the update window on the calling thread and returns when its message loop ends, with the
 * loop's status or the error that kept the window from opening.
 */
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

}  // namespace

Status runGUI(UpdateChannel& updateChan, std::function<void()> fireCancellation, StatusLog logStatus,
              CloseMustWait closeMustWait) {
    // Takes a copy, because the original is moved into the window's links below. Being declared
    // before the window, the guard is destroyed after it, so the callback fires once the window
    // object is gone.
    const CancellationOnExit cancellation(fireCancellation);
    auto window = ProgressWindow::open(updateChan, {.logStatus = std::move(logStatus),
                                                    .closeMustWait = std::move(closeMustWait),
                                                    .fireCancellation = std::move(fireCancellation)});
    if (!window) {
        return std::unexpected(window.error());
    }
    return (*window)->run();
}

}  // namespace qorvel::updater
