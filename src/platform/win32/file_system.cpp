#include "platform/file_system.h"

#include <windows.h>

#include "platform/win32/error.h"
#include "platform/win32/handle.h"

namespace qorvel::platform {
namespace {

Error systemError() {
    return Error(win32::systemMessage(GetLastError()));
}

}  // namespace

Result<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    // No access rights asked: reading the identity works on a file that another process holds open.
    // Backup semantics open folders too.
    const win32::UniqueHandle file(CreateFileW(path.c_str(), 0,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) {
        return std::unexpected(systemError());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file.get(), &info) == 0) {
        return std::unexpected(systemError());
    }
    return FileIdentity{.volume = info.dwVolumeSerialNumber,
                        .index = (std::uint64_t{info.nFileIndexHigh} << 32U) | info.nFileIndexLow};
}

Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // A scanner, an indexer or a program that is still ending may hold the file for a moment without
    // sharing its deletion: such a move is tried again for a bounded time.
    constexpr DWORD retryFor = 5000;
    constexpr DWORD retryEvery = 50;
    const ULONGLONG start = GetTickCount64();
    // Without MOVEFILE_REPLACE_EXISTING the system refuses when the target exists, in one step.
    while (MoveFileExW(from.c_str(), to.c_str(), 0) == 0) {
        const DWORD error = GetLastError();
        if (error != ERROR_SHARING_VIOLATION || GetTickCount64() - start >= retryFor) {
            return std::unexpected(Error(win32::systemMessage(error)));
        }
        Sleep(retryEvery);
    }
    return {};
}

struct DurableLog::Handle {
    win32::UniqueHandle file;
};

Result<DurableLog> DurableLog::create(const std::filesystem::path& path) {
    win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::unexpected(systemError());
    }
    return DurableLog(std::make_unique<Handle>(std::move(file)));
}

DurableLog::DurableLog(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
DurableLog::DurableLog(DurableLog&&) noexcept = default;
DurableLog& DurableLog::operator=(DurableLog&&) noexcept = default;
DurableLog::~DurableLog() = default;

Status DurableLog::append(std::string_view bytes) {
    DWORD written = 0;
    if (WriteFile(handle_->file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) ==
            0 ||
        written != bytes.size() || FlushFileBuffers(handle_->file.get()) == 0) {
        return std::unexpected(systemError());
    }
    return {};
}

struct ExclusiveLock::Handle {
    win32::UniqueHandle file;
};

Result<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& path) {
    // No sharing: any other open of the file fails while this handle lives. The system removes the file
    // when the handle closes, also when the process is ended.
    win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr,
                                         OPEN_ALWAYS, FILE_ATTRIBUTE_HIDDEN | FILE_FLAG_DELETE_ON_CLOSE,
                                         nullptr));
    if (!file) {
        return std::unexpected(systemError());
    }
    return ExclusiveLock(std::make_unique<Handle>(std::move(file)));
}

ExclusiveLock::ExclusiveLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ExclusiveLock::ExclusiveLock(ExclusiveLock&&) noexcept = default;
ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&&) noexcept = default;
ExclusiveLock::~ExclusiveLock() = default;

}  // namespace qorvel::platform
