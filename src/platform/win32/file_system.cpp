#include "platform/file_system.h"

#include <windows.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/retry.h"

namespace qorvel::platform {
namespace {

Error systemError(DWORD code = GetLastError()) {
    return Error(win32::systemMessage(code));
}

Status statusOf(DWORD code) {
    if (code != ERROR_SUCCESS) {
        return std::unexpected(systemError(code));
    }
    return {};
}

// No access rights asked: the metadata can be read while another process holds the file without sharing.
// Backup semantics open folders too; a link or other reparse point is opened itself, never its target.
Result<win32::UniqueHandle> openForMetadata(const std::filesystem::path& path) {
    win32::UniqueHandle file(
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file) {
        return std::unexpected(systemError());
    }
    return file;
}

// The 128-bit id where the file system gives one (ReFS needs all of it; its 64-bit index is not unique).
// Older systems and some redirectors refuse the query: their 64-bit index then fills the low 8 bytes, as
// NTFS lays out its 128-bit id. A file system without ids gives 0 or all ones, and a failed query
// leaves all zeros: either way the identity is unknown.
FileIdentity identityOf(HANDLE file) {
    FILE_ID_INFO info{};
    if (GetFileInformationByHandleEx(file, FileIdInfo, &info, sizeof info) != 0) {
        FileIdentity identity{.volume = info.VolumeSerialNumber};
        static_assert(sizeof info.FileId.Identifier == sizeof identity.id);
        std::memcpy(identity.id.data(), info.FileId.Identifier, sizeof identity.id);
        return identity;
    }
    BY_HANDLE_FILE_INFORMATION legacy{};
    if (GetFileInformationByHandle(file, &legacy) == 0) {
        return {};
    }
    FileIdentity identity{.volume = legacy.dwVolumeSerialNumber};
    const std::uint64_t index = (std::uint64_t{legacy.nFileIndexHigh} << 32U) | legacy.nFileIndexLow;
    std::memcpy(identity.id.data(), &index, sizeof index);
    return identity;
}

std::uint64_t join(DWORD high, DWORD low) {
    return (std::uint64_t{high} << 32U) | low;
}

// Synchronous writes to a disk file write everything or fail; the chunks keep each size within a DWORD.
Status writeAll(HANDLE file, std::span<const char> bytes) {
    constexpr std::size_t chunk = std::size_t{1} << 30U;
    while (!bytes.empty()) {
        DWORD written = 0;
        if (WriteFile(file, bytes.data(), static_cast<DWORD>(std::min(bytes.size(), chunk)), &written,
                      nullptr) == 0) {
            return std::unexpected(systemError());
        }
        if (written == 0) {
            return std::unexpected(systemError(ERROR_WRITE_FAULT));
        }
        bytes = bytes.subspan(written);
    }
    return {};
}

Status flushFile(HANDLE file) {
    if (FlushFileBuffers(file) == 0) {
        return std::unexpected(systemError());
    }
    return {};
}

DWORD deleteOnce(const std::filesystem::path& path) {
    if (DeleteFileW(path.c_str()) != 0) {
        return ERROR_SUCCESS;
    }
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? ERROR_SUCCESS : error;
}

// True when the file was read-only and no longer is.
bool clearReadOnly(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) {
        return false;
    }
    const DWORD rest = attributes & ~DWORD{FILE_ATTRIBUTE_READONLY};
    return SetFileAttributesW(path.c_str(), rest == 0 ? FILE_ATTRIBUTE_NORMAL : rest) != 0;
}

}  // namespace

Result<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    const auto file = openForMetadata(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    return identityOf(file->get());
}

Result<FileState> fileState(const std::filesystem::path& path) {
    const auto file = openForMetadata(path);
    if (!file) {
        return std::unexpected(file.error());
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(file->get(), &info) == 0) {
        return std::unexpected(systemError());
    }
    return FileState{
        .identity = identityOf(file->get()),
        .size = join(info.nFileSizeHigh, info.nFileSizeLow),
        .lastWrite = static_cast<std::int64_t>(
            join(info.ftLastWriteTime.dwHighDateTime, info.ftLastWriteTime.dwLowDateTime)),
    };
}

// The attributes are those of the path's own entry: a reparse point there is not followed.
bool isLink(const std::filesystem::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

// A search for the one name gives the entry as stored, whatever name (short, other letter case, trailing
// dots) reached it. A name with wildcards would match others; no file has such a name.
Result<std::filesystem::path> storedName(const std::filesystem::path& path) {
    if (path.filename().native().find_first_of(L"*?<>\"") != std::wstring::npos) {
        return std::unexpected(systemError(ERROR_INVALID_NAME));
    }
    WIN32_FIND_DATAW found{};
    HANDLE search =
        FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        return std::unexpected(systemError());
    }
    FindClose(search);
    return std::filesystem::path(found.cFileName);
}

bool sameName(const std::filesystem::path& a, const std::filesystem::path& b) {
    const std::wstring& first = a.native();
    const std::wstring& second = b.native();
    return CompareStringOrdinal(first.c_str(), static_cast<int>(first.size()), second.c_str(),
                                static_cast<int>(second.size()), TRUE) == CSTR_EQUAL;
}

Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Without MOVEFILE_REPLACE_EXISTING the system refuses when the target exists, in one step.
    return statusOf(win32::retryWhileHeld(
        [&] { return MoveFileExW(from.c_str(), to.c_str(), 0) != 0 ? ERROR_SUCCESS : GetLastError(); }));
}

// RemoveDirectoryW fails for a file and for a folder that holds anything; a reparse point would go itself.
Status removeEmptyFolder(const std::filesystem::path& path) {
    if (isLink(path)) {
        return std::unexpected(systemError(ERROR_DIRECTORY));
    }
    return statusOf(RemoveDirectoryW(path.c_str()) != 0 ? ERROR_SUCCESS : GetLastError());
}

// NTFS logs a folder's changes in its own journal and commits them with the flushes of the files and the
// journal that the update makes (FlushFileBuffers, see its documentation); a folder handle opened for
// writing needs rights that a standard user may lack on the install folder. So nothing is done here.
Status flushFolders(std::span<const std::filesystem::path> /*folders*/) {
    return {};
}

// The system refuses to delete a read-only file (access denied): the attribute goes, then the file.
Status deleteFile(const std::filesystem::path& path) {
    return statusOf(win32::retryWhileHeld([&] {
        const DWORD error = deleteOnce(path);
        return error == ERROR_ACCESS_DENIED && clearReadOnly(path) ? deleteOnce(path) : error;
    }));
}

Result<std::optional<std::string>> readFileUpTo(const std::filesystem::path& path, std::uint64_t limit) {
    // Others may read, write, rename or delete it meanwhile, as with a standard library stream, and a
    // reader never makes a replace of the file fail.
    const win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    if (!file) {
        return fail("打开文件失败", systemError());
    }
    LARGE_INTEGER size{};
    if (GetFileSizeEx(file.get(), &size) == 0) {
        return fail("读取文件失败", systemError());
    }
    if (static_cast<std::uint64_t>(size.QuadPart) > limit) {
        return std::nullopt;
    }
    std::string bytes(static_cast<std::size_t>(size.QuadPart), '\0');
    std::size_t length = 0;
    while (length < bytes.size()) {
        constexpr std::size_t mostInOneRead = std::size_t{1} << 30;
        DWORD got = 0;
        if (ReadFile(file.get(), bytes.data() + length,
                     static_cast<DWORD>(std::min(bytes.size() - length, mostInOneRead)), &got,
                     nullptr) == 0) {
            return fail("读取文件失败", systemError());
        }
        if (got == 0) {
            break;  // it shrank since the size was taken
        }
        length += got;
    }
    bytes.resize(length);
    return bytes;
}

struct OutputFile::Handle {
    win32::UniqueHandle file;
};

// An existing file that is read-only, or hidden or system (which CREATE_ALWAYS with other attributes
// refuses), makes the creation fail: the caller decides what to do about it. Writing is shared too: a
// release may write one file twice through two of its names while the first handle waits to be flushed.
Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::unexpected(systemError());
    }
    return OutputFile(std::make_unique<Handle>(std::move(file)));
}

// CREATE_NEW fails for anything at the path, a link or junction included, which is never followed.
Result<OutputFile> OutputFile::createNew(const std::filesystem::path& path) {
    win32::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                         nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        return std::unexpected(systemError());
    }
    return OutputFile(std::make_unique<Handle>(std::move(file)));
}

OutputFile::OutputFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Status OutputFile::write(std::span<const char> bytes) {
    return writeAll(handle_->file.get(), bytes);
}

// Windows has no cheap call that starts the write-back of an ordinary handle's data without waiting for
// it; the flush does all of it.
void OutputFile::startWriteBack() {}

Status OutputFile::flush() {
    return flushFile(handle_->file.get());
}

Status OutputFile::close() {
    if (CloseHandle(handle_->file.release()) == 0) {
        return std::unexpected(systemError());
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
    return writeAll(handle_->file.get(), bytes);
}

Status DurableLog::flush() {
    return flushFile(handle_->file.get());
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
