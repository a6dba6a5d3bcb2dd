/*
 * Finds the running program's path by doubling the buffer from MAX_PATH (260, 520, 1040) until the
 * result fits, since a cut-off path is reported by a length equal to the buffer's, not by zero.
 */
#include "platform/executable.h"

#include <windows.h>

#include <string>

#include "platform/win32/error.h"

namespace qorvel::platform {

Result<std::filesystem::path> executablePath() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) {
            return std::unexpected(win32::lastError("获取程序路径失败"));
        }
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path);
        }
        // Cut off: a longer path than the buffer.
        path.resize(path.size() * 2);
    }
}

}  // namespace qorvel::platform
