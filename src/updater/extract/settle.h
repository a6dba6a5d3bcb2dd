#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "updater/extract/journal.h"

namespace qorvel::updater {

// What settling an update that ended half-way did.
struct SettledUpdate {
    // Its files were not all written (or it was rolling back): the folder holds the previous release
    // again. Otherwise the new release was whole and stays.
    bool rolledBack = false;
    // Files in the backup that no journal record accounts for and whose place in the install folder is
    // taken: kept in the backup folder rather than deleted.
    std::vector<std::string> keptInBackup;
};

// "上次更新未完成，已恢复旧版本" and the like, for the window and the log.
[[nodiscard]] std::string settledText(const SettledUpdate& settled);

// Settles what an interrupted update left in the install folder's backup: nothing when there is no
// backup. Fails, keeping the journal for the next run, when a step could not be undone.
[[nodiscard]] Result<std::optional<SettledUpdate>> settleInterruptedUpdate(
    const std::filesystem::path& installDir);

// The steps of an install transaction and their reversal, shared by its rollback and by settling.
namespace backup {

// Undoes the records from the last to the first, going on past failures; then gives back what the
// backup holds beyond them (see keepOrReturnLeftovers). Fails with every step that could not be undone;
// the journal then stays.
[[nodiscard]] Result<std::vector<std::string>> undo(const std::filesystem::path& installDir,
                                                    const std::vector<Journal::Record>& records);

// Deletes the old files the records moved into the backup, then the journal; what no record accounts
// for stays (see keepOrReturnLeftovers).
[[nodiscard]] Result<std::vector<std::string>> drop(const std::filesystem::path& installDir,
                                                    const std::vector<Journal::Record>& records);

}  // namespace backup
}  // namespace qorvel::updater
