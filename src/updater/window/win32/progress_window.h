#pragma once

#include <windows.h>

#include <functional>
#include <memory>
#include <string_view>

#include "common/error.h"
#include "updater/window/run_gui.h"
#include "updater/window/ui_state.h"
#include "updater/window/win32/gdi.h"

namespace qorvel::updater {

// What the window tells its owner, and asks it.
struct WindowLinks {
    StatusLog logStatus;
    CloseMustWait closeMustWait;
    std::function<void()> fireCancellation;
};

// The window "软件更新" with its status label and progress bar, fed by the channel. It lives on the
// thread that made it; the channel's senders only post it a wake-up.
class ProgressWindow {
public:
    // Makes and shows the window; it applies what the channel already holds once the loop runs.
    [[nodiscard]] static Result<std::unique_ptr<ProgressWindow>> open(UpdateChannel& channel,
                                                                      WindowLinks links);

    ProgressWindow(UpdateChannel& channel, WindowLinks links);
    ~ProgressWindow();
    ProgressWindow(const ProgressWindow&) = delete;
    ProgressWindow& operator=(const ProgressWindow&) = delete;

    // Dispatches this thread's messages until the window has been destroyed.
    [[nodiscard]] Status run();

private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

    [[nodiscard]] Status create();
    void fitClientArea();
    void adoptDpi(UINT dpi);
    void drain();
    // False when the window stays until the steps are done.
    bool mayClose();
    void log(std::string_view line) const;
    void paint();
    void destroyed();

    UpdateChannel& channel_;
    WindowLinks links_;
    uiState state_;
    HWND window_ = nullptr;  // destroyed by itself (the close timer or the user), or by the destructor
    UINT dpi_ = USER_DEFAULT_SCREEN_DPI;
    UniqueFont font_;
};

}  // namespace qorvel::updater
