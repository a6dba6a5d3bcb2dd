#include "platform/process_handle.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/held_process.h"

namespace qorvel::win32 {
namespace {

// The longest path that the system gives for a process's image.
constexpr DWORD longestImagePath = 32'768;

// A limit past what a wait takes (about 49 days) waits that long, not forever.
DWORD waitMilliseconds(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
}

class Win32HeldProcess final : public platform::HeldProcess {
public:
    Win32HeldProcess(DWORD pid, UniqueHandle process) : pid_(pid), process_(std::move(process)) {}

    [[nodiscard]] std::int64_t pid() const override { return pid_; }

    [[nodiscard]] Result<std::filesystem::path> image() const override {
        std::wstring path(longestImagePath, L'\0');
        DWORD length = longestImagePath;
        if (!QueryFullProcessImageNameW(process_.get(), 0, path.data(), &length)) {
            return std::unexpected(lastError("读取进程的程序路径失败"));
        }
        path.resize(length);
        return std::filesystem::path(path);
    }

    // By the id: the handle held meanwhile keeps it from going to another process.
    [[nodiscard]] Status end() override {
        const UniqueHandle ending(OpenProcess(PROCESS_TERMINATE, FALSE, pid_));
        if (!ending) {
            return std::unexpected(lastError("打开进程 (PID: " + std::to_string(pid_) + ") 以结束它失败"));
        }
        if (!TerminateProcess(ending.get(), 1)) {
            return std::unexpected(lastError("结束进程 (PID: " + std::to_string(pid_) + ") 失败"));
        }
        return {};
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
    DWORD pid_;
    UniqueHandle process_;
};

}  // namespace

std::unique_ptr<platform::HeldProcess> heldProcess(DWORD pid, UniqueHandle process) {
    return std::make_unique<Win32HeldProcess>(pid, std::move(process));
}

}  // namespace qorvel::win32

namespace qorvel::platform {
namespace {

// Enough to end the process (what taskkill needs too), wait for its end and read its program's path,
// and no more, so a program of the same user is always open to it.
constexpr DWORD heldAccess = PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION;

Error noSuchProcess(std::int64_t pid) {
    return Error("没有 PID 为 " + std::to_string(pid) + " 的进程", ErrorCode::notFound);
}

}  // namespace

Result<std::unique_ptr<HeldProcess>> holdProcess(std::int64_t pid) {
    if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) {
        return std::unexpected(noSuchProcess(pid));
    }
    win32::UniqueHandle process(OpenProcess(heldAccess, FALSE, static_cast<DWORD>(pid)));
    if (!process) {
        // The system's answer for an id that no process has.
        if (GetLastError() == ERROR_INVALID_PARAMETER) {
            return std::unexpected(noSuchProcess(pid));
        }
        return std::unexpected(win32::lastError("打开进程 (PID: " + std::to_string(pid) + ") 失败"));
    }
    return win32::heldProcess(static_cast<DWORD>(pid), std::move(process));
}

}  // namespace qorvel::platform
