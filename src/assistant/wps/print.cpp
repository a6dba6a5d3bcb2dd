/*
 * Prints printf-style and flushes after each call, since redirected standard output is usually
 * block-buffered.
 */
#include "assistant/wps/print.h"

#include <cstdarg>
#include <cstdio>

namespace qorvel::wps {

void print(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::vprintf(format, args);
    va_end(args);
    std::fflush(stdout);
}

}  // namespace qorvel::wps
