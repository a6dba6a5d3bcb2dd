#include "platform/user_processes.h"

#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace qorvel::platform {
namespace {

using win32::lastError;
using win32::UniqueHandle;

// Enough to tell the process's user and program and to wait for its end. Ending it asks for its own right
// later, so a process of this user that can't be ended is still found and reported.
constexpr DWORD watchAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

constexpr DWORD longestImagePath = 32'768;

DWORD waitMilliseconds(std::chrono::milliseconds limit) {
    return static_cast<DWORD>(std::clamp<std::chrono::milliseconds::rep>(limit.count(), 0, INFINITE - 1));
}

// The TOKEN_USER of the process's token, whose SID lies in the same buffer; empty when it can't be read.
std::vector<BYTE> tokenUser(HANDLE process) {
    HANDLE rawToken = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &rawToken)) {
        return {};
    }
    const UniqueHandle token(rawToken);
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);  // only asks for the size
    std::vector<BYTE> buffer(size);
    if (size == 0 || !GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) {
        return {};
    }
    return buffer;
}

PSID sidOf(std::vector<BYTE>& user) {
    return reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
}

class Win32UserProcess final : public UserProcess {
public:
    Win32UserProcess(DWORD pid, UniqueHandle process) : pid_(pid), process_(std::move(process)) {}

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

Result<std::vector<std::unique_ptr<UserProcess>>> otherProcessesOfThisUser() {
    std::vector<BYTE> ownUser = tokenUser(GetCurrentProcess());
    if (ownUser.empty()) {
        return std::unexpected(lastError("读取当前用户失败"));
    }
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return std::unexpected(lastError("列出进程失败"));
    }
    std::vector<std::unique_ptr<UserProcess>> found;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == 0 || entry.th32ProcessID == GetCurrentProcessId()) {
            continue;
        }
        UniqueHandle process(OpenProcess(watchAccess, FALSE, entry.th32ProcessID));
        if (!process) {
            continue;
        }
        std::vector<BYTE> user = tokenUser(process.get());
        if (user.empty() || !EqualSid(sidOf(user), sidOf(ownUser))) {
            continue;
        }
        found.push_back(std::make_unique<Win32UserProcess>(entry.th32ProcessID, std::move(process)));
    }
    return found;
}

}  // namespace qorvel::platform
