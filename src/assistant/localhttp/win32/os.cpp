#include "assistant/localhttp/os.h"

#include <windows.h>

#include <string>
#include <system_error>

namespace qorvel::localhttp {
namespace {

Error lastSystemError() {
    return Error(std::system_category().message(static_cast<int>(GetLastError())));
}

std::string utf8Of(const std::wstring& text) {
    const std::u8string utf8 = std::filesystem::path(text).u8string();
    return std::string(utf8.begin(), utf8.end());
}

}  // namespace

Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_COPY_ALLOWED the move stays a rename within the volume, which makes it one step.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        return fail("替换文件失败", lastSystemError());
    }
    return {};
}

Result<std::filesystem::path> runningExecutablePath() {
    // Paths may be longer than MAX_PATH: a full buffer means the name was cut short.
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            return fail("获取可执行文件路径失败", lastSystemError());
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(buffer);
        }
        buffer.resize(buffer.size() * 2);
    }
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
    return utf8Of(value);
}

}  // namespace qorvel::localhttp
