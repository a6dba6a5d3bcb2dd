#pragma once

#include <windows.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>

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

    // From any thread: runs `action` on the UI thread once `delay` has passed, unless the dispatcher is
    // closed first. A timer of the UI thread, so that waiting takes no thread of its own. False when it
    // could not be set.
    bool runAfter(std::chrono::milliseconds delay, std::function<void()> action);

    // On the UI thread: later run() calls from other threads fail at once instead of waiting for a
    // thread that no longer reads its messages.
    void close();

private:
    Dispatcher() = default;
    LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) override;

    void onTimer(UINT_PTR id);

    DWORD uiThread_ = GetCurrentThreadId();
    UniqueWindow window_;
    std::atomic<HWND> target_{nullptr};
    // UI thread only.
    UINT_PTR lastTimer_ = 0;
    std::map<UINT_PTR, std::function<void()>> timers_;
};

}  // namespace qorvel::shell
