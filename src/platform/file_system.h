#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::platform {

// Which file a path reaches, as the system resolves it (letter case, trailing dots and blanks, short
// names): two paths name one file exactly when their identities are equal. A rename keeps it. The id is
// the file system's 128-bit one (ReFS needs all of it); some file systems give none (0 or all ones): such
// an identity is unknown and equals no other, itself included.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::array<std::uint8_t, 16> id{};

    [[nodiscard]] bool known() const;
    friend bool operator==(const FileIdentity& a, const FileIdentity& b) {
        return a.known() && b.known() && a.volume == b.volume && a.id == b.id;
    }
};

// What tells one written file from another that later took its name: identity, size and last write.
struct FileState {
    FileIdentity identity{};
    std::uint64_t size = 0;
    std::int64_t lastWrite = 0;  // in the system's own units

    friend bool operator==(const FileState&, const FileState&) = default;
};

// One file as it was at one write: the same size and last write, and the same file where the file system
// gives ids. An id alone is not enough: some file systems give every file the same one.
[[nodiscard]] bool sameVersion(const FileState& a, const FileState& b);

// The identity of the file or folder at the path; a link or other reparse point at the path is not
// followed, its own identity is given.
[[nodiscard]] Result<FileIdentity> fileIdentity(const std::filesystem::path& path);

// The state of the file at the path, not following a link.
[[nodiscard]] Result<FileState> fileState(const std::filesystem::path& path);

// True when a symbolic link, a junction or another reparse point is at the path (a broken one too).
[[nodiscard]] bool isLink(const std::filesystem::path& path);

// The last component of the path as the file system stores it: the long name that a short (8.3) name
// reaches, in its own letter case. Fails when nothing is there.
[[nodiscard]] Result<std::filesystem::path> storedName(const std::filesystem::path& path);

// True when the file system takes the two names for one (on Windows, letter case aside).
[[nodiscard]] bool sameName(const std::filesystem::path& a, const std::filesystem::path& b);

// Renames a file or folder on one volume; fails, and changes nothing, when something is at `to`. A real-
// time scanner, an indexer or a program that is still ending may hold the file for a moment: a move that
// meets such a hold is tried again for a bounded time (5 s).
[[nodiscard]] Status moveWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to);

// Deletes the folder at the path when it is empty; never a file or a link (a link to a folder fails too).
[[nodiscard]] Status removeEmptyFolder(const std::filesystem::path& path);

// Puts the folders' own entries (files made, renamed or deleted in them) on the disk, as flush() does for
// a file's data.
[[nodiscard]] Status flushFolders(std::span<const std::filesystem::path> folders);

// Deletes a file, a read-only one too; nothing there is fine. Retried like a move while a scanner holds it.
[[nodiscard]] Status deleteFile(const std::filesystem::path& path);

// The whole of a file, or nothing when it holds more than `limit` bytes. The size comes from the open
// file, so that a small file costs one open, one size query and one read.
[[nodiscard]] Result<std::optional<std::string>> readFileUpTo(const std::filesystem::path& path,
                                                              std::uint64_t limit);

// A file being written, created or emptied at opening and written straight to the system (no buffer of
// its own). flush() puts what was written on the disk, not only in the system's cache.
class OutputFile {
public:
    [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path);
    // Only a new file: fails when anything, a link included, is at the path.
    [[nodiscard]] static Result<OutputFile> createNew(const std::filesystem::path& path);

    OutputFile(OutputFile&&) noexcept;
    OutputFile& operator=(OutputFile&&) noexcept;
    ~OutputFile();

    [[nodiscard]] Status write(std::span<const char> bytes);
    // Asks the system to start writing the data to the disk now, without waiting for it (where the system
    // can; elsewhere nothing): a flush later finds less to wait for.
    void startWriteBack();
    [[nodiscard]] Status flush();
    [[nodiscard]] Status close();

    struct Handle;

private:
    explicit OutputFile(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
};

// A file that only grows. An append reaches the system (a process that ends keeps it); a flush puts
// every append before it on the disk, so whatever a later step changes on the disk comes after them.
class DurableLog {
public:
    // Created when missing, emptied when present.
    [[nodiscard]] static Result<DurableLog> create(const std::filesystem::path& path);

    DurableLog(DurableLog&&) noexcept;
    DurableLog& operator=(DurableLog&&) noexcept;
    ~DurableLog();

    [[nodiscard]] Status append(std::string_view bytes);
    [[nodiscard]] Status flush();

    struct Handle;

private:
    explicit DurableLog(std::unique_ptr<Handle> handle);

    std::unique_ptr<Handle> handle_;
};

// A file held open for exclusive use for the life of the object: while one process holds it, another
// process's acquire fails at once. The file is removed when the hold ends (natively, a process that dies
// leaves it, and the next acquire takes it over).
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
