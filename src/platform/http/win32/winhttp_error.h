#pragma once

#include <windows.h>

#include <string>

#include "common/error.h"

namespace qorvel::http {

// An error with the given context whose cause is WinHTTP's message for `code`, with the code kinds that
// callers tell apart: refused connection, time-out, certificate, cancellation.
[[nodiscard]] Error winHttpError(std::string context, DWORD code);

}  // namespace qorvel::http
