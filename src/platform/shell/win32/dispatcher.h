#pragma once

#include <windows.h>

#include <atomic>
#include <functional>

#include "common/error.h"
#include "platform/shell/win32/message_window.h"

namespace qorvel::shell {

// Runs work on the UI thread for other threads, through a message-only window of that thread.
class Dispatcher final : private MessageHandler {
public:
    // On the UI thread.
    static Result<std::unique_ptr<Dispatcher>> create();
    ~Dispatcher();

    [[nodiscard]] bool onUiThread() const { return GetCurrentThreadId() == uiThread_; }

    // Runs `work` on the UI thread and returns when it is done; on the UI thread itself directly.
    // False when it could not run because the dispatcher was closed.
    bool run(const std::function<void()>& work);

    // On the UI thread: later run() calls from other threads fail at once instead of waiting for a
    // thread that no longer reads its messages.
    void close();

private:
    Dispatcher() = default;
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    DWORD uiThread_ = GetCurrentThreadId();
    UniqueWindow window_;
    std::atomic<HWND> target_{nullptr};
};

}  // namespace qorvel::shell
