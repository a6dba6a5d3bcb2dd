#include "platform/user_processes.h"

#include <windows.h>
// after windows.h, whose types it uses
#include <tlhelp32.h>

#include <memory>
#include <utility>
#include <vector>

#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/held_process.h"

namespace qorvel::platform {
namespace {

using win32::lastError;
using win32::UniqueHandle;

// Enough to tell the process's user and program and to wait for its end. Ending it asks for its own right
// later, so a process of this user that can't be ended is still found and reported.
constexpr DWORD watchAccess = PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE;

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

}  // namespace

Result<std::vector<std::unique_ptr<HeldProcess>>> otherProcessesOfThisUser() {
    std::vector<BYTE> ownUser = tokenUser(GetCurrentProcess());
    if (ownUser.empty()) {
        return std::unexpected(lastError("读取当前用户失败"));
    }
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        return std::unexpected(lastError("列出进程失败"));
    }
    std::vector<std::unique_ptr<HeldProcess>> found;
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
        found.push_back(win32::heldProcess(entry.th32ProcessID, std::move(process)));
    }
    return found;
}

}  // namespace qorvel::platform
