#pragma once

// The backup tree on disk below the data directory. Operations on one folder are serialised: a
// write replaces a backup in one step and excludes other writers and the readers of that folder, so
// a download or a listing sees whole backups only and never a temporary file of a write under way.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/localhttp/backup_names.h"
#include "assistant/localhttp/folder_locks.h"
#include "common/error.h"

namespace qorvel::localhttp {

class BackupStore {
public:
    explicit BackupStore(std::filesystem::path dataDir) : dataDir_(std::move(dataDir)) {}

    [[nodiscard]] std::filesystem::path pathOf(const RelativePath& path) const;

    // Creates the folder with every missing parent.
    [[nodiscard]] Status makeFolder(const RelativePath& folder) const;
    // Creates or replaces the file with the bytes; its folder must exist.
    [[nodiscard]] Status replace(const RelativePath& file, std::string_view bytes);
    // The names of the folder's entries that are not folders, in byte order.
    [[nodiscard]] Result<std::vector<std::string>> list(const RelativePath& folder);
    [[nodiscard]] Result<std::string> read(const RelativePath& file);

private:
    std::filesystem::path dataDir_;
    FolderLocks locks_;
};

}  // namespace qorvel::localhttp
