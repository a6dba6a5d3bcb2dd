#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "updater/extract/install_transaction.h"

namespace qorvel::updater {

// Where an install transaction keeps its journal and the old files: the journal beside a folder of the
// old files, so no file of a release can take the journal's name. New files are written in `staged` under
// numbers and renamed into place from there; undo renames them back. Old files that dropping puts aside
// because the system would not delete them yet (a program still running) wait in `aside` until a later
// run can; old files whose place someone else took wait in `kept/<n>`, one folder per settle, never
// deleted.
struct BackupLayout {
    explicit BackupLayout(const std::filesystem::path& installDir_)
        : installDir(installDir_), backupDir(installDir_ / backupFolderName) {}

    [[nodiscard]] std::filesystem::path journal() const { return backupDir / journalFileName; }
    [[nodiscard]] std::filesystem::path filesDir() const { return backupDir / "files"; }
    [[nodiscard]] std::filesystem::path asideDir() const { return backupDir / "aside"; }
    [[nodiscard]] std::filesystem::path keptDir() const { return backupDir / "kept"; }
    [[nodiscard]] std::filesystem::path stagedDir() const { return backupDir / "staged"; }
    [[nodiscard]] std::filesystem::path stagedFile(std::size_t number) const {
        return stagedDir() / std::to_string(number);
    }
    [[nodiscard]] std::filesystem::path savedFile(const std::filesystem::path& relative) const {
        return filesDir() / relative;
    }

    std::filesystem::path installDir;
    std::filesystem::path backupDir;
};

}  // namespace qorvel::updater
