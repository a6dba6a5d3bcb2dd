#pragma once

#include <windows.h>
#include <winhttp.h>

#include "platform/http/win32/winhttp_library.h"
#include "platform/win32/handle.h"

namespace qorvel::http {

struct InternetHandleTraits {
    using Value = HINTERNET;
    static Value empty() { return nullptr; }
    static bool isValid(Value handle) { return handle != nullptr; }
    static void close(Value handle) { winHttp().closeHandle(handle); }
};

// A WinHTTP session, connection or request handle; a use of WinHTTP must outlive it.
using InternetHandle = win32::UniqueResource<InternetHandleTraits>;

}  // namespace qorvel::http
