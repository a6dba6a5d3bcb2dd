#pragma once

#include <filesystem>

#include "updater/extract/install_transaction.h"

namespace qorvel::updater {

// Where an install transaction keeps its journal and the old files: the journal beside a folder of the
// old files, so no file of a release can take the journal's name.
struct BackupLayout {
    explicit BackupLayout(const std::filesystem::path& installDir_)
        : installDir(installDir_), backupDir(installDir_ / backupFolderName) {}

    [[nodiscard]] std::filesystem::path journal() const { return backupDir / journalFileName; }
    [[nodiscard]] std::filesystem::path filesDir() const { return backupDir / "files"; }
    [[nodiscard]] std::filesystem::path savedFile(const std::filesystem::path& relative) const {
        return filesDir() / relative;
    }

    std::filesystem::path installDir;
    std::filesystem::path backupDir;
};

}  // namespace qorvel::updater
