#include "assistant/localhttp/os.h"

#include <windows.h>

#include <string>

#include "platform/win32/error.h"
#include "platform/win32/wide.h"

namespace qorvel::localhttp {

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED the move stays a rename within the volume, which makes it one step.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return std::unexpected(win32::lastError("替换文件失败"));
    }
    return {};
}

std::optional<std::string> userProfileVariable() {
    const DWORD size = GetEnvironmentVariableW(L"USERPROFILE", nullptr, 0);
    if (size == 0) {
        return std::nullopt;
    }
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(L"USERPROFILE", value.data(), size);
    if (length == 0 || length >= size) {
        return std::nullopt;
    }
    value.resize(length);
    return win32::toUtf8(value);
}

}  // namespace qorvel::localhttp
