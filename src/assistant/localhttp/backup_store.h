#pragma once

// The backup tree on disk below the data directory. Operations on one folder are serialised: a
// write replaces a backup in one step and excludes other writers and the readers of that folder, so
// a download or a listing sees whole backups only. A listing never shows a temporary file, neither
// one of a write under way nor one that a crash left; the next write of that backup clears the latter.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/localhttp/backup_names.h"
#include "assistant/localhttp/folder_locks.h"
#include "assistant/localhttp/os.h"
#include "common/error.h"

namespace qorvel::localhttp {

class BackupStore {
public:
    // Puts a written temporary file in the backup's place; tests stop a write at this point.
    using FileReplacer =
        std::function<Status(const std::filesystem::path& from, const std::filesystem::path& to)>;

    explicit BackupStore(std::filesystem::path dataDir, FileReplacer replaceFile = localhttp::replaceFile)
        : dataDir_(std::move(dataDir)), replaceFile_(std::move(replaceFile)) {}

    [[nodiscard]] std::filesystem::path pathOf(const RelativePath& path) const;

    // Creates the folder with every missing parent.
    [[nodiscard]] Status makeFolder(const RelativePath& folder) const;
    // Creates or replaces the file with the bytes; its folder must exist.
    [[nodiscard]] Status replace(const RelativePath& file, std::string_view bytes);
    // The names of the folder's entries that are neither folders nor temporary files, in byte order.
    [[nodiscard]] Result<std::vector<std::string>> list(const RelativePath& folder);
    [[nodiscard]] Result<std::string> read(const RelativePath& file);
    // The read when it needs no wait: no writer holds or awaits the folder, and the file holds at most
    // `limit` bytes. Nothing otherwise.
    [[nodiscard]] std::optional<Result<std::string>> readAtOnce(const RelativePath& file,
                                                                std::uintmax_t limit);

private:
    std::filesystem::path dataDir_;
    FileReplacer replaceFile_;
    FolderLocks locks_;
};

}  // namespace qorvel::localhttp
