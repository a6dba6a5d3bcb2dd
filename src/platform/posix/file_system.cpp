/*
 * File operations over Linux system calls, with failures returned as values that carry the
 * system's message. Identity, state and link checks go through lstat, so a link is described as
 * itself, not as its target. Each open-file type owns its descriptor through a Handle; a
 * moved-from object has none and must not be used for writing, flushing or closing. Written data
 * is sure to be on the disk only after flush, and new or moved names only after flushFolders.
 */
#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <system_error>
#include <utility>

namespace qorvel::platform {
namespace {

// The default argument reads errno at each call, so call this right after the failing function,
// before anything else changes errno.
Error systemError(int code = errno) {
    return Error(std::generic_category().message(code));
}

// Owns one descriptor. A negative one stands for none and is not closed, so the result of a failed
// open can be wrapped before it is checked.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }

    [[nodiscard]] int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

// write may take only part: of 10 bytes with 4 taken, the loop goes on with the other 6. On an
// error the part already written stays in the file.
Status writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(systemError());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return {};
}

// What was written reaches the disk, not only the system's cache.
Status flushData(int fd) {
    if (::fdatasync(fd) != 0) {
        return std::unexpected(systemError());
    }
    return {};
}

// The inode number fills the first 8 bytes of the id. It is unique only within one file system, so
// the device must be compared too.
FileIdentity identityOf(const struct stat& status) {
    FileIdentity identity{.volume = static_cast<std::uint64_t>(status.st_dev)};
    const auto index = static_cast<std::uint64_t>(status.st_ino);
    std::memcpy(identity.id.data(), &index, sizeof index);
    return identity;
}

Result<struct stat> linkStatus(const std::filesystem::path& path) {
    struct stat status {};
    if (::lstat(path.c_str(), &status) != 0) {
        return std::unexpected(systemError());
    }
    return status;
}

}  // namespace

Result<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    const auto status = linkStatus(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    return identityOf(*status);
}

Result<FileState> fileState(const std::filesystem::path& path) {
    const auto status = linkStatus(path);
    if (!status) {
        return std::unexpected(status.error());
    }
    // The time is in nanoseconds since 1970: 2 s and 5 ns give 2'000'000'005.
    return FileState{
        .identity = identityOf(*status),
        .size = static_cast<std::uint64_t>(status->st_size),
        .lastWrite = std::int64_t{status->st_mtim.tv_sec} * 1'000'000'000 + status->st_mtim.tv_nsec};
}

// A path that can't be examined, a missing one included, counts as no link.
bool isLink(const std::filesystem::path& path) {
    const auto status = linkStatus(path);
    return status && S_ISLNK(status->st_mode);
}

// This file system has no second name for a file, and tells letter cases apart.
Result<std::filesystem::path> storedName(const std::filesystem::path& path) {
    if (const auto status = linkStatus(path); !status) {
        return std::unexpected(status.error());
    }
    return path.filename();
}

bool sameName(const std::filesystem::path& a, const std::filesystem::path& b) {
    return a == b;
}

// The kernel checks and renames in one step, so a target that appears at the last moment is not
// overwritten; an existing one makes the move fail.
Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
        return std::unexpected(systemError());
    }
    return {};
}

Status removeEmptyFolder(const std::filesystem::path& path) {
    if (::rmdir(path.c_str()) != 0) {
        return std::unexpected(systemError());
    }
    return {};
}

// One syncfs per file system rather than an fsync per folder: on a journalling file system each fsync of
// a folder commits the journal, and a batch's files spread over many folders.
Status flushFolders(std::span<const std::filesystem::path> folders) {
    std::set<dev_t> flushed;
    for (const auto& path : folders) {
        const FileDescriptor folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat status {};
        if (folder.get() < 0 || ::fstat(folder.get(), &status) != 0) {
            return std::unexpected(systemError());
        }
        // insert tells whether the device is new: of three folders on one device only the first
        // calls syncfs, which covers that whole file system. The others are still opened, so a
        // missing folder fails the call.
        if (flushed.insert(status.st_dev).second && ::syncfs(folder.get()) != 0) {
            return std::unexpected(systemError());
        }
    }
    return {};
}

// A file already gone counts as deleted. unlink removes a link itself, not its target.
Status deleteFile(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(systemError());
    }
    return {};
}

// Gives nothing for a file larger than the limit: with a limit of 10, a file of 10 bytes is read
// and one of 11 is refused before any buffer is allocated.
Result<std::optional<std::string>> readFileUpTo(const std::filesystem::path& path, std::uint64_t limit) {
    const FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
        return fail("打开文件失败", systemError());
    }
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) {
        return fail("读取文件失败", systemError());
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > limit) {
        return std::nullopt;
    }
    std::string bytes(size, '\0');
    std::size_t length = 0;
    while (length < bytes.size()) {
        const ssize_t got = ::read(file.get(), bytes.data() + length, bytes.size() - length);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return fail("读取文件失败", systemError());
        }
        if (got == 0) {
            break;  // it shrank since the size was taken
        }
        length += static_cast<std::size_t>(got);
    }
    bytes.resize(length);
    return bytes;
}

struct OutputFile::Handle {
    explicit Handle(int fd) : file(fd) {}

    FileDescriptor file;
};

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    // O_NOFOLLOW makes the open fail when the last part of the path is a link, so no file
    // elsewhere is truncated through it.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return std::unexpected(systemError());
    }
    return OutputFile(std::make_unique<Handle>(fd));
}

Result<OutputFile> OutputFile::createNew(const std::filesystem::path& path) {
    // O_EXCL makes the check for an existing name and the creation one step; an existing file is
    // left untouched.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
        return std::unexpected(systemError());
    }
    return OutputFile(std::make_unique<Handle>(fd));
}

OutputFile::OutputFile(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
OutputFile::OutputFile(OutputFile&&) noexcept = default;
OutputFile& OutputFile::operator=(OutputFile&&) noexcept = default;
OutputFile::~OutputFile() = default;

Status OutputFile::write(std::span<const char> bytes) {
    return writeAll(handle_->file.get(), {bytes.data(), bytes.size()});
}

// Only starts the writing; offset 0 with length 0 means the whole file. The result is dropped, as
// flush is the call that waits and reports failure.
void OutputFile::startWriteBack() {
    ::sync_file_range(handle_->file.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
}

Status OutputFile::flush() {
    return flushData(handle_->file.get());
}

Status OutputFile::close() {
    // Released first, since Linux frees the number even when close fails: a second close in the
    // destructor could hit a descriptor another thread has just opened.
    const int fd = handle_->file.release();
    if (::close(fd) != 0) {
        return std::unexpected(systemError());
    }
    return {};
}

struct DurableLog::Handle {
    explicit Handle(int fd) : file(fd) {}

    FileDescriptor file;
};

Result<DurableLog> DurableLog::create(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) {
        return std::unexpected(systemError());
    }
    return DurableLog(std::make_unique<Handle>(fd));
}

DurableLog::DurableLog(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
DurableLog::DurableLog(DurableLog&&) noexcept = default;
DurableLog& DurableLog::operator=(DurableLog&&) noexcept = default;
DurableLog::~DurableLog() = default;

Status DurableLog::append(std::string_view bytes) {
    return writeAll(handle_->file.get(), bytes);
}

Status DurableLog::flush() {
    return flushData(handle_->file.get());
}

// The destructor's body runs before the members are destroyed: the name goes first, then closing
// the descriptor drops the lock. An empty path means the lock was not gained, and the file stays.
struct ExclusiveLock::Handle {
    explicit Handle(int fd) : file(fd) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Removed while still locked; whoever opened the old file meanwhile finds that the name has left it.
    ~Handle() {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }

    FileDescriptor file;
    std::filesystem::path path;  // set once the lock holds the file the path names
};

namespace {

// True when the path names the open file: a holder that was ending may have unlinked it after this
// process opened it, and a lock on an unlinked file keeps no one else out.
bool pathNamesFile(const std::filesystem::path& path, int fd) {
    struct stat named {};
    struct stat open {};
    return ::lstat(path.c_str(), &named) == 0 && ::fstat(fd, &open) == 0 && named.st_dev == open.st_dev &&
           named.st_ino == open.st_ino;
}

}  // namespace

// Example: B opens the file while A holds it, A unlinks and closes it, then B's flock succeeds on
// a file without a name. pathNamesFile sees the mismatch, and the next round opens or creates the
// file now at the path.
Result<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& path) {
    constexpr int attempts = 16;  // each one lost only to a holder that let go meanwhile
    for (int attempt = 0; attempt < attempts; ++attempt) {
        const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            return std::unexpected(systemError());
        }
        auto handle = std::make_unique<Handle>(fd);
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            return std::unexpected(systemError());  // someone else's lock: its file is not ours to remove
        }
        if (pathNamesFile(path, fd)) {
            handle->path = path;
            return ExclusiveLock(std::move(handle));
        }
    }
    // flock gives EAGAIN for a held lock too, so callers see the same message in both cases.
    return std::unexpected(systemError(EAGAIN));
}

ExclusiveLock::ExclusiveLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ExclusiveLock::ExclusiveLock(ExclusiveLock&&) noexcept = default;
// Assigning over a held lock destroys its Handle, which removes that lock's file and unlocks it.
ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&&) noexcept = default;
ExclusiveLock::~ExclusiveLock() = default;

}  // namespace qorvel::platform
