/*
 * Owns the windows, tray icons and dispatcher of the application and pumps the thread's messages.
 * Calls from other threads go through the dispatcher, which runs them on the UI thread while the
 * loop in run() is taking messages. quit() uses that path to run tearDown(), which destroys the
 * windows and icons and makes the loop end.
 */
#include "platform/shell/application.h"

#include <utility>
#include <vector>

#include "platform/shell/tray_icon.h"
#include "platform/shell/win32/dispatcher.h"
#include "platform/shell/win32/tray_impl.h"
#include "platform/shell/win32/window_impl.h"
#include "platform/shell/window.h"
#include "platform/win32/error.h"

namespace qorvel::shell {
struct Application::Impl {
    AppIdentity identity;
    // Declared before the trays, so it is destroyed after them; each tray icon is created with a
    // reference to it.
    std::unique_ptr<Dispatcher> dispatcher;
    std::vector<std::unique_ptr<Window>> windows;
    std::vector<std::unique_ptr<TrayIcon>> trays;
    bool ended = false;

    void tearDown() {
        // Set besides posting the quit message, because run() must also end when a nested loop has
        // taken that message.
        ended = true;
        for (auto& tray : trays) {
            tray->impl().destroy();
        }
        for (auto& window : windows) {
            window->impl().destroy();
        }
        dispatcher->close();
        PostQuitMessage(0);
    }
};

Result<std::unique_ptr<Application>> Application::create(AppIdentity identity) {
    std::unique_ptr<Application> app(new Application());
    app->impl_->identity = std::move(identity);
    auto dispatcher = Dispatcher::create();
    if (!dispatcher) {
        return std::unexpected(dispatcher.error());
    }
    app->impl_->dispatcher = std::move(*dispatcher);
    return app;
}

Application::Application() : impl_(std::make_unique<Impl>()) {}

Application::~Application() = default;

const AppIdentity& Application::identity() const {
    return impl_->identity;
}

Result<Window*> Application::newWindow(const WindowOptions& options) {
    auto impl = Window::Impl::create(options);
    if (!impl) {
        return std::unexpected(impl.error());
    }
    impl_->windows.push_back(std::unique_ptr<Window>(new Window(std::move(*impl))));
    // The pointer stays valid as the vector grows, since each Window is held by its own
    // unique_ptr. It lasts as long as the Application, even after quit().
    return impl_->windows.back().get();
}

Result<TrayIcon*> Application::newTrayIcon() {
    auto impl = TrayIcon::Impl::create(*impl_->dispatcher, impl_->identity.name);
    if (!impl) {
        return std::unexpected(impl.error());
    }
    impl_->trays.push_back(std::unique_ptr<TrayIcon>(new TrayIcon(std::move(*impl))));
    return impl_->trays.back().get();
}

Status Application::run() {
    MSG message;
    while (!impl_->ended) {
        // The null window takes messages for all windows of this thread. Zero means the quit
        // message, -1 a failure.
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) {
            return {};
        }
        if (got == -1) {
            return std::unexpected(win32::lastError("读取窗口消息失败"));
        }
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    // Quit inside a nested loop (an open menu) whose end may have swallowed the quit message; should it
    // still be waiting, it must not end the next loop of this thread.
    PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE);
    return {};
}

void Application::quit() {
    // Waits for the UI thread, which must therefore not be blocked waiting for the caller.
    impl_->dispatcher->run([this] { impl_->tearDown(); });
}

bool Application::callAfter(std::chrono::milliseconds delay, std::function<void()> action) {
    return impl_->dispatcher->runAfter(delay, std::move(action));
}

}  // namespace qorvel::shell
