/*
 * Finds the assistant and the updater from outside through their window classes, asks the document
 * service over HTTP, and ends assistants left over after a test. The clean-up combines the window
 * lookup with the window-to-process lookup.
 */
#include "running_programs.h"

#include <string_view>

#include "platform/shell/tray_icon.h"
#include "updater/window/run_gui.h"

namespace qorvel::testing {
namespace {

// lParam carries the address of the caller's HWND. Returning FALSE stops the enumeration at the
// first match; without one the caller's null stays.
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

std::optional<ServiceAnswer> askDocumentService(http::HttpClient& client, const std::string& route,
                                                const std::string& body, std::chrono::milliseconds limit) {
    auto response = client.send({.method = "POST",
                                 .url = "http://127.0.0.1:9566" + route,
                                 .headers = {{"Content-Type", "application/json"}},
                                 .body = body,
                                 .timeLimit = limit});
    if (!response) {
        return std::nullopt;
    }
    auto text = (*response)->readAll();
    // A body that breaks off counts as no answer, so callers never compare a partial text.
    if (!text) {
        return std::nullopt;
    }
    return ServiceAnswer{.status = (*response)->status(), .body = std::move(*text)};
}

NoAssistantLeftBehind::~NoAssistantLeftBehind() {
    // Searches afresh after each kill, so several assistants are ended in turn.
    for (HWND tray = runningAssistant(); tray != nullptr; tray = runningAssistant()) {
        const HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processOf(tray));
        if (process == nullptr) {
            // Retrying would find the same window again and loop forever.
            return;
        }
        TerminateProcess(process, 99);
        // Termination is asynchronous; without the wait the next search could meet the dying
        // process's window.
        WaitForSingleObject(process, 10000);
        CloseHandle(process);
    }
}

}  // namespace qorvel::testing
