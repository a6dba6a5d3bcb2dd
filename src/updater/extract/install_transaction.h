#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"
#include "updater/extract/journal.h"

namespace qorvel::updater {

// Where an update keeps the files it replaced until it is committed or rolled back: inside the install
// folder, so on the same volume, where moving a file is a rename (which Windows allows even for an
// executable that is still running). Never release content: the planning pass drops entries under it.
inline constexpr std::string_view backupFolderName = ".qorvel-update-backup";
inline constexpr std::string_view journalFileName = "journal";

// One update of the install folder that can be undone. Before a file is replaced, the old one is moved
// into the backup folder; folders and files that were not there before are remembered. Rollback puts
// the folder back as it was; commit removes the backup. Every step is first written to a journal in the
// backup folder and flushed to the disk, so that an update that ended half-way, even by a power cut, is
// settled by the next updater run (settle.h).
class InstallTransaction {
public:
    // Called after every step that changes the disk: a journal record written, a file moved. Tests copy
    // the folder there, as a power cut at that moment would leave it.
    using StepObserver = std::function<void()>;

    // Starts a transaction on the install folder (created when missing), settling first what an earlier
    // update left.
    [[nodiscard]] static Result<std::unique_ptr<InstallTransaction>> begin(
        const std::filesystem::path& installDir, StepObserver observer = {});

    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;
    // Rolls back when neither commit nor rollback was called.
    ~InstallTransaction();

    [[nodiscard]] const std::filesystem::path& installDir() const { return installDir_; }

    // Creates the missing folders of a folder path relative to the install folder.
    [[nodiscard]] Status createFolders(const std::filesystem::path& relativeDir);

    // Makes way for a new file at a path relative to the install folder: an old file there is moved into
    // the backup. A path that reaches a file this update wrote already (another spelling of it, as the
    // system resolves names) needs nothing. A folder is never moved: claiming one fails.
    [[nodiscard]] Status claimFile(const std::filesystem::path& relativeFile);

    // The claimed file has been written; later claims that reach it leave it to be overwritten.
    void fileWritten(const std::filesystem::path& relativeFile);

    // Every new file is written: from here on an interrupted update keeps the new files. When the record
    // can't be written, an interrupted update is rolled back instead, the safe side, so nothing fails.
    void markComplete();

    // Removes the old files kept in the backup; the new files stay.
    [[nodiscard]] Status commit();

    // Removes the new files and folders and moves every old file back; goes on past a step that fails
    // and reports all that failed.
    [[nodiscard]] Status rollback();

private:
    InstallTransaction(std::filesystem::path installDir, Journal journal, StepObserver observer);

    Status record(Journal::Kind kind, const std::filesystem::path& relative);
    void stepTaken() const;

    std::filesystem::path installDir_;
    std::optional<Journal> journal_;
    StepObserver observer_;
    std::vector<Journal::Record> records_;
    std::set<platform::FileIdentity> written_;
    bool finished_ = false;
};

}  // namespace qorvel::updater
