#pragma once

#include <windows.h>
#include <winhttp.h>

#include "platform/win32/handle.h"

namespace qorvel::http {

struct InternetHandleTraits {
    using Value = HINTERNET;
    static Value empty() { return nullptr; }
    static bool isValid(Value handle) { return handle != nullptr; }
    static void close(Value handle) { WinHttpCloseHandle(handle); }
};

// A WinHTTP session, connection or request handle.
using InternetHandle = win32::UniqueResource<InternetHandleTraits>;

}  // namespace qorvel::http
