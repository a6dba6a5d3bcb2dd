#pragma once

#include <windows.h>

#include "common/error.h"
#include "platform/shell/win32/handles.h"

namespace qorvel::shell {

// Something that handles the messages of a window it made with createMessageWindow.
class MessageHandler {
public:
    MessageHandler() = default;
    MessageHandler(const MessageHandler&) = delete;
    MessageHandler& operator=(const MessageHandler&) = delete;

    virtual LRESULT handleMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) = 0;

protected:
    ~MessageHandler() = default;
};

struct WindowSpec {
    const wchar_t* className;
    const wchar_t* title = L"";
    DWORD style = WS_POPUP;
    DWORD exStyle = 0;
    int width = 0;
    int height = 0;
    HWND parent = nullptr;  // HWND_MESSAGE for a message-only window
    HBRUSH background = nullptr;
};

// Makes a window whose messages go to `handler`, from WM_NCCREATE until it is destroyed. Registers the
// window class on first use.
Result<UniqueWindow> createMessageWindow(const WindowSpec& shape, MessageHandler& handler);

}  // namespace qorvel::shell
