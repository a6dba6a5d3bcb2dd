// The assistant's entry point: a tray program with a hidden window, started once per machine.

#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "assistant/app/constants.h"
#include "assistant/app/login_startup.h"
#include "assistant/app/single_instance.h"
#include "assistant/app/start_app.h"
#include "assistant/app/tasks.h"
#include "assistant/app/ui_tick_timer.h"
#include "assistant/app/update_timer.h"
#include "assistant/images/images.h"
#include "assistant/install/modes.h"
#include "assistant/localhttp/server.h"
#include "assistant/update/launch.h"
#include "assistant/update/notify.h"
#include "log/log.h"
#include "platform/shell/application.h"
#include "platform/shell/menu.h"
#include "platform/shell/tray_icon.h"
#include "platform/shell/window.h"
#include "platform/win32/wide.h"

namespace qorvel {
namespace {

const shell::AppIdentity identity{.name = "kiru-agent", .description = "kiru-agent"};

// Created hidden, so nothing appears on the screen at start.
const shell::WindowOptions mainWindow{
    .title = "kiru-agent",
    .width = 500,
    .height = 500,
    .alwaysOnTop = true,
    .resizable = false,
    .frameless = true,
    .hidden = true,
    .skipTaskbar = true,
};

// Without its application, window or tray icon the assistant can't run.
template <class T>
T orEnd(Result<T> made, const char* what) {
    // The dereference below needs a value, so this relies on the fatal log call not returning.
    if (!made) {
        log::fatal().err(made.error()).msg(what);
    }
    return std::move(*made);
}

// Logs only a failure to start the task; what the work itself meets later has to be reported by
// the work.
void startOrLog(std::function<void()> work) {
    if (auto started = startTask(std::move(work)); !started) {
        log::error().err(started.error()).msg("启动任务失败");
    }
}

// The quit entry keeps a reference to the application, so the menu must not be used after it is
// gone.
shell::Menu trayMenu(shell::Application& app) {
    shell::Menu menu;
    menu.add("检查更新", [] { (void)CheckUpdate(); });
    menu.add("退出", [&app] { app.quit(); });
    return menu;
}

// Needs at least the program name in argv: subspan(1) of an empty span is undefined. With the
// program name and two arguments it gives two UTF-8 strings.
std::vector<std::string> argumentsAfterProgram(std::span<wchar_t*> argv) {
    std::vector<std::string> args;
    for (const wchar_t* arg : argv.subspan(1)) {
        args.push_back(win32::toUtf8(arg));
    }
    return args;
}

// Logging comes first because the later steps report through it. The server, the app's tasks and
// the tray are set up only once it is clear that this process is to be the resident one.
int runAssistant(std::span<wchar_t*> argv) {
    InitLogging();
    // The setup's and the uninstaller's modes run beside a running assistant, without a window.
    if (const auto exitCode = install::runInstallMode(argumentsAfterProgram(argv))) {
        // A value means a mode was asked for and has run, so its exit code ends the process; no
        // value means a normal start.
        return *exitCode;
    }
    // Finding another instance is a normal end, hence exit code 0. It must come before the server
    // and the startup entry, or a second copy would set those up too.
    if (!checkSingleInstance()) {
        return 0;
    }
    install::showVersionInAppsAndFeatures();
    startOrLog(StartLocalHTTPServer);
    startOrLog([] { StartApp(); });

    const std::shared_ptr<shell::Application> app =
        orEnd(shell::Application::create(identity), "创建应用失败");
    shell::Window& window = *orEnd(app->newWindow(mainWindow), "创建窗口失败");
    // Closing only hides the window, so the same object can be shown again; the program is ended
    // from the tray menu.
    window.onClosing([&window](shell::ClosingEvent& event) {
        window.hide();
        event.cancel();
    });

    // The update check below captures this reference but holds the application by shared pointer,
    // so the icon has to live as long as the application does.
    shell::TrayIcon& tray = *orEnd(app->newTrayIcon(), "创建托盘图标失败");
    if (auto shown = tray.setIcon(images::logo); !shown) {
        log::fatal().err(shown.error()).msg("设置托盘图标失败");
    }
    tray.setMenu(trayMenu(*app));
    tray.onLeftClick([] {});

    // The check shares the application, so it outlives this function.
    startUpdateTimer(makeUiTickTimer(app),
                     [app, &tray] { CheckForUpdatesAndNotify(*app, tray, images::updateLogo); });
    tray.attachWindow(window, constants::windowGapToIcon);
    EnsureStartup();

    // Blocks here while the application runs, so all handlers and timers must be in place before
    // it.
    if (auto ran = app->run(); !ran) {
        log::error().err(ran.error()).msg("运行应用失败");
    }
    return 0;
}

}  // namespace
}  // namespace qorvel

int wmain(int argc, wchar_t** argv) {
    return qorvel::runAssistant(std::span(argv, static_cast<std::size_t>(argc)));
}
