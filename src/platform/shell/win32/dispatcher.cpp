#include "platform/shell/win32/dispatcher.h"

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

void Dispatcher::close() {
    target_ = nullptr;
    window_.reset();
}

LRESULT Dispatcher::handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == runMessage) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

}  // namespace qorvel::shell
