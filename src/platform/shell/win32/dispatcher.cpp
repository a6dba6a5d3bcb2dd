/*
 * Runs work on the UI thread, at once or after a delay, through a hidden message-only window.
 * Other threads read only `target_` and send the window a message; `window_` and `timers_` are
 * touched on the UI thread, so they need no lock. After close() other threads get false.
 */
#include "platform/shell/win32/dispatcher.h"

#include <algorithm>
#include <memory>

namespace qorvel::shell {
namespace {

constexpr UINT runMessage = WM_APP + 1;

}  // namespace

Result<std::unique_ptr<Dispatcher>> Dispatcher::create() {
    std::unique_ptr<Dispatcher> dispatcher(new Dispatcher());
    auto window =
        createMessageWindow({.className = L"QorvelDispatcher", .parent = HWND_MESSAGE}, *dispatcher);
    if (!window) {
        return std::unexpected(window.error());
    }
    dispatcher->window_ = std::move(*window);
    dispatcher->target_ = dispatcher->window_.get();
    return dispatcher;
}

Dispatcher::~Dispatcher() {
    close();
}

bool Dispatcher::run(const std::function<void()>& work) {
    // This path works without the window, so work that needs it has to check for itself, as
    // runAfter does.
    if (onUiThread()) {
        work();
        return true;
    }
    const HWND target = target_.load();
    if (target == nullptr) {
        return false;
    }
    // The answer tells whether the work ran: a window destroyed meanwhile answers 0.
    return SendMessageW(target, runMessage, 0, reinterpret_cast<LPARAM>(&work)) != 0;
}

bool Dispatcher::runAfter(std::chrono::milliseconds delay, std::function<void()> action) {
    bool set = false;
    const bool ran = run([&] {
        if (!window_) {
            return;
        }
        // A delay of zero or below becomes the system's shortest timer interval.
        const auto interval =
            static_cast<UINT>(std::clamp<long long>(delay.count(), USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM));
        const UINT_PTR id = ++lastTimer_;
        if (SetTimer(window_.get(), id, interval, nullptr) != 0) {
            timers_.emplace(id, std::move(action));
            set = true;
        }
    });
    return ran && set;
}

void Dispatcher::close() {
    // Cleared first, so that other threads stop sending before the window goes. Actions still
    // waiting are dropped without running.
    target_ = nullptr;
    window_.reset();
    timers_.clear();
}

void Dispatcher::onTimer(UINT_PTR id) {
    KillTimer(window_.get(), id);  // each timer fires once
    const auto found = timers_.find(id);
    if (found == timers_.end()) {
        return;
    }
    // Moved out and erased before the call, so the action may set new timers or quit the
    // application, which clears `timers_`, without destroying itself while it runs.
    const std::function<void()> action = std::move(found->second);
    timers_.erase(found);
    action();
}

LRESULT Dispatcher::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == runMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        // Must not be 0, which run() takes to mean that the work did not run.
        return 1;
    }
    if (message == WM_TIMER) {
        onTimer(wParam);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qorvel::shell
