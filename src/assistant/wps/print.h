#pragma once

#include "log/log.h"

namespace qorvel::wps {

// Progress traces of the WPS deployment go to standard output only, never to the log: the assistant has
// no console, so they are seen where standard output is redirected.
void print(const char* format, ...) QORVEL_PRINTF_LIKE(1, 2);

}  // namespace qorvel::wps
