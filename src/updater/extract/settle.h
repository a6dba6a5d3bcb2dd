#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "updater/extract/journal.h"

namespace qorvel::updater {

// What settling an update that ended half-way did.
struct SettledUpdate {
    // The new release was not whole, or not yet declared healthy, or was being rolled back: the folder
    // holds the previous release again. Otherwise the new release stays.
    bool rolledBack = false;
    // Old files whose place in the install folder is taken by a file the update did not place: kept in
    // the backup folder (`kept/<n>`) rather than deleted.
    std::vector<std::string> keptInBackup;
    // Files at the update's paths that are not the ones it placed (put there or changed since): left as
    // they are.
    std::vector<std::string> leftInPlace;
};

// "上次更新未完成，已恢复旧版本" and the like, for the window and the log.
[[nodiscard]] std::string settledText(const SettledUpdate& settled);

// Hears of every step that changes the disk, for tests.
using StepObserver = std::function<void(std::string_view step)>;

// Runs before an undo changes the install folder (the caller ends the assistant that runs from it); its
// failure stops the settle with nothing changed.
using BeforeUndo = std::function<Status()>;

// Settles what an interrupted update left in the install folder's backup: nothing when there is no
// backup. Fails, keeping the journal for the next run, when a step could not be undone; fails with
// nothing changed when the journal is damaged or not one of ours, names a path other than as planning
// and the disk spell it, or when the backup folder or one of its own is a link.
[[nodiscard]] Result<std::optional<SettledUpdate>> settleInterruptedUpdate(
    const std::filesystem::path& installDir, const StepObserver& observe = {},
    const BeforeUndo& beforeUndo = {});

// The steps of an install transaction and their reversal, shared by its rollback and by settling.
namespace backup {

// Undoes the records from the last to the first, going on past failures; then gives back what the
// backup holds beyond them. A file the update did not place is never moved or removed. Fails with every
// step that could not be undone; the journal then stays.
[[nodiscard]] Result<SettledUpdate> undo(const std::filesystem::path& installDir,
                                         const std::vector<Journal::Record>& records,
                                         const StepObserver& observe = {});

// Deletes the old files the records moved into the backup, then the journal; what no record accounts
// for goes back to its place or is kept.
[[nodiscard]] Result<SettledUpdate> drop(const std::filesystem::path& installDir,
                                         const std::vector<Journal::Record>& records,
                                         const StepObserver& observe = {});

}  // namespace backup
}  // namespace qorvel::updater
