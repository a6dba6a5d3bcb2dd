#include "platform/process_handle.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <string>

#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace qorvel::platform {
namespace {

using win32::lastError;
using win32::UniqueHandle;

// Enough to end the process (what taskkill needs too), wait for its end and read its program's path,
// and no more, so a program of the same user is always open to it.
constexpr DWORD heldAccess = PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

// The longest path that the system gives for a process's image.
constexpr DWORD longestImagePath = 32'768;

// A limit past what a wait takes (about 49 days) waits that long, not forever.
DWORD waitMilliseconds(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
}

Error noSuchProcess(std::int64_t pid) {
    return Error("没有 PID 为 " + std::to_string(pid) + " 的进程", ErrorCode::notFound);
}

class Win32HeldProcess final : public HeldProcess {
public:
    explicit Win32HeldProcess(UniqueHandle process) : process_(std::move(process)) {}

    [[nodiscard]] Result<std::filesystem::path> image() const override {
        std::wstring path(longestImagePath, L'\0');
        DWORD length = longestImagePath;
        if (!QueryFullProcessImageNameW(process_.get(), 0, path.data(), &length)) {
            return std::unexpected(lastError("读取进程的程序路径失败"));
        }
        path.resize(length);
        return std::filesystem::path(path);
    }

    [[nodiscard]] Result<bool> waitForEnd(std::chrono::milliseconds limit) override {
        switch (WaitForSingleObject(process_.get(), waitMilliseconds(limit))) {
            case WAIT_OBJECT_0:
                return true;
            case WAIT_TIMEOUT:
                return false;
            default:
                return std::unexpected(lastError("等待进程结束失败"));
        }
    }

private:
    UniqueHandle process_;
};

}  // namespace

Result<std::unique_ptr<HeldProcess>> holdProcess(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) {
        return std::unexpected(noSuchProcess(pid));
    }
    UniqueHandle process(OpenProcess(heldAccess, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        // The system's answer for an id that no process has.
        if (GetLastError() == ERROR_INVALID_PARAMETER) {
            return std::unexpected(noSuchProcess(pid));
        }
        return std::unexpected(lastError("打开进程 (PID: " + std::to_string(pid) + ") 失败"));
    }
    return std::make_unique<Win32HeldProcess>(std::move(process));
}

}  // namespace qorvel::platform
