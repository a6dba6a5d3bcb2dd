#pragma once

#include <compare>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace qorvel::platform {

// Which file a path reaches, as the system resolves it (letter case, trailing dots and blanks, short
// names, links): two paths name one file exactly when their identities are equal. A rename keeps it.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t index = 0;

    // Whether the system could tell the file apart at all; every identity of this form can.
    // NOLINTNEXTLINE(readability-convert-member-functions-to-static)
    [[nodiscard]] constexpr bool known() const { return true; }

    friend auto operator<=>(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file or folder at the path.
[[nodiscard]] Result<FileIdentity> fileIdentity(const std::filesystem::path& path);

// Renames a file or folder on one volume; fails, and changes nothing, when something is at `to`.
[[nodiscard]] Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// A file that only grows; each append is on the disk, not only in the system's cache, when it returns,
// so whatever a later step changes on the disk comes after it.
class DurableLog {
public:
    // Created when missing, emptied when present.
    [[nodiscard]] static Result<DurableLog> create(const std::filesystem::path& path);

    DurableLog(DurableLog&&) noexcept;
    DurableLog& operator=(DurableLog&&) noexcept;
    ~DurableLog();

    [[nodiscard]] Status append(std::string_view bytes);

    struct Handle;

private:
    explicit DurableLog(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
};

// A file held open for exclusive use for the life of the object: while one process holds it, another
// process's acquire fails at once. The file is removed when the hold ends, also when the process dies.
class ExclusiveLock {
public:
    [[nodiscard]] static Result<ExclusiveLock> acquire(const std::filesystem::path& path);

    ExclusiveLock(ExclusiveLock&&) noexcept;
    ExclusiveLock& operator=(ExclusiveLock&&) noexcept;
    ~ExclusiveLock();

    struct Handle;

private:
    explicit ExclusiveLock(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
};

}  // namespace qorvel::platform
