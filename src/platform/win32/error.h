#pragma once

#include <windows.h>

#include <string>

#include "common/error.h"

namespace qorvel::win32 {

// The system's message for an error code, without the trailing line break, followed by the code.
[[nodiscard]] std::string systemMessage(DWORD code);

// An error with the given context whose cause is the system's message for `code`. File and path not
// found carry ErrorCode::notFound, time-outs ErrorCode::timeout, aborted operations ErrorCode::cancelled.
[[nodiscard]] Error windowsError(std::string context, DWORD code);

// windowsError for GetLastError(); call it right after the function that failed.
[[nodiscard]] Error lastError(std::string context);

}  // namespace qorvel::win32
