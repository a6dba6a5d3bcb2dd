#include "assistant/localhttp/os.h"

#include <windows.h>

#include "assistant/localhttp/file_io.h"
#include "platform/win32/error.h"
#include "platform/win32/retry.h"
#include "platform/win32/wide.h"

namespace qorvel::localhttp {

// The standard conversion throws on an unpaired surrogate; this one replaces it.
std::string utf8Text(const std::filesystem::path& path) {
    return win32::toUtf8(path.native());
}

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED the move stays a rename within the volume, which makes it one step. A
    // scanner that looks at the new backup or the old one holds it for a moment: the rename waits for it.
    const DWORD error = win32::retryWhileHeld([&] {
        return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? ERROR_SUCCESS
                                                                                     : GetLastError();
    });
    if (error != ERROR_SUCCESS) {
        return std::unexpected(win32::windowsError("替换文件失败", error));
    }
    return {};
}

}  // namespace qorvel::localhttp
