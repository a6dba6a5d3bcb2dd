/*
 * Reads environment variables as UTF-16; the platform version wraps the same read with conversions
 * from and to UTF-8.
 */
#include "platform/win32/environment.h"

#include <windows.h>

#include "platform/environment.h"
#include "platform/win32/wide.h"

namespace qorvel {

std::optional<std::wstring> win32::environmentVariable(const wchar_t* name) {
    std::wstring value;
    DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    while (size > 0) {
        value.resize(size);
        const DWORD written = GetEnvironmentVariableW(name, value.data(), size);
        // For "abc" the size query gives 4, counting the terminator, and the copy 3; a buffer too
        // small gives the needed size instead.
        if (written < size) {
            value.resize(written);
            return value;
        }
        size = written;  // the variable grew in the meantime
    }
    return std::nullopt;
}

std::optional<std::string> platform::environmentVariable(const std::string& name) {
    const auto value = win32::environmentVariable(win32::toWide(name).c_str());
    if (!value) {
        return std::nullopt;
    }
    return win32::toUtf8(*value);
}

}  // namespace qorvel
