#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace qorvel::platform {
namespace {

Error systemError(int code = errno) {
    return Error(std::generic_category().message(code));
}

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

private:
    int fd_;
};

}  // namespace

Result<FileIdentity> fileIdentity(const std::filesystem::path& path) {
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return std::unexpected(systemError());
    }
    return FileIdentity{.volume = static_cast<std::uint64_t>(status.st_dev),
                        .index = static_cast<std::uint64_t>(status.st_ino)};
}

Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) {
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
    while (!bytes.empty()) {
        const ssize_t written = ::write(handle_->file.get(), bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::unexpected(systemError());
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    if (::fdatasync(handle_->file.get()) != 0) {
        return std::unexpected(systemError());
    }
    return {};
}

struct ExclusiveLock::Handle {
    Handle(int fd, std::filesystem::path path_) : file(fd), path(std::move(path_)) {}
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // Removed while still locked, so no other process can take the name's old file for a free one.
    ~Handle() {
        if (!path.empty()) {
            ::unlink(path.c_str());
        }
    }

    FileDescriptor file;
    std::filesystem::path path;
};

Result<ExclusiveLock> ExclusiveLock::acquire(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        return std::unexpected(systemError());
    }
    auto handle = std::make_unique<Handle>(fd, path);
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        handle->path.clear();  // someone else's lock: its file is not ours to remove
        return std::unexpected(systemError(cause));
    }
    return ExclusiveLock(std::move(handle));
}

ExclusiveLock::ExclusiveLock(std::unique_ptr<Handle> handle) : handle_(std::move(handle)) {}
ExclusiveLock::ExclusiveLock(ExclusiveLock&&) noexcept = default;
ExclusiveLock& ExclusiveLock::operator=(ExclusiveLock&&) noexcept = default;
ExclusiveLock::~ExclusiveLock() = default;

}  // namespace qorvel::platform
