#include "running_programs.h"

#include <string_view>

#include "platform/shell/tray_icon.h"
#include "updater/window/run_gui.h"

namespace qorvel::testing {
namespace {

BOOL CALLBACK matchTray(HWND window, LPARAM lParam) {
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    if (std::wstring_view(className) == shell::trayWindowClassName) {
        *reinterpret_cast<HWND*>(lParam) = window;
        return FALSE;
    }
    return TRUE;
}

}  // namespace

HWND runningAssistant() {
    HWND found = nullptr;
    EnumWindows(matchTray, reinterpret_cast<LPARAM>(&found));
    return found;
}

DWORD processOf(HWND window) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    return process;
}

HWND progressWindow() {
    return FindWindowW(updater::progressWindowClassName, nullptr);
}

std::optional<int> askDocumentService(http::HttpClient& client, std::chrono::milliseconds limit) {
    auto response =
        client.send({.method = "GET", .url = "http://127.0.0.1:9566/backup/list", .timeLimit = limit});
    if (!response) {
        return std::nullopt;
    }
    return (*response)->status();
}

NoAssistantLeftBehind::~NoAssistantLeftBehind() {
    for (HWND tray = runningAssistant(); tray != nullptr; tray = runningAssistant()) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processOf(tray));
        if (process == nullptr) {
            return;
        }
        TerminateProcess(process, 99);
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

}  // namespace qorvel::testing
