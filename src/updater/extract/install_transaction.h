#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qorvel::updater {

// Where an update keeps the files it replaced until it is committed or rolled back: inside the install
// folder, so on the same volume, where moving a file is a rename (which Windows allows even for an
// executable that is still running). Never release content: the planning pass drops entries under it.
inline constexpr std::string_view backupFolderName = ".qorvel-update-backup";

// One update of the install folder that can be undone. Before a file is replaced, the old one is moved
// into the backup folder; folders and files that were not there before are remembered. Rollback puts
// the folder back as it was; commit removes the backup. Every step is first written to a journal in the
// backup folder, so that an update whose process ended half-way is settled by the next one.
class InstallTransaction {
public:
    // Starts a transaction on the install folder (created when missing). A backup left by an update that
    // never finished is settled first: rolled back when that update's files were not all written,
    // dropped when they were.
    [[nodiscard]] static Result<std::unique_ptr<InstallTransaction>> begin(
        const std::filesystem::path& installDir);

    InstallTransaction(const InstallTransaction&) = delete;
    InstallTransaction& operator=(const InstallTransaction&) = delete;
    // Rolls back when neither commit nor rollback was called.
    ~InstallTransaction();

    [[nodiscard]] const std::filesystem::path& installDir() const { return installDir_; }

    // Creates the missing folders of a folder path relative to the install folder.
    [[nodiscard]] Status createFolders(const std::filesystem::path& relativeDir);

    // Makes way for a new file at a path relative to the install folder: what is there is moved into
    // the backup, the first time the path is claimed.
    [[nodiscard]] Status claimFile(const std::filesystem::path& relativeFile);

    // Every new file is written: from here on an interrupted update keeps the new files. When the record
    // can't be written, an interrupted update is rolled back instead, the safe side, so nothing fails.
    void markComplete();

    // Removes the backup; the new files stay.
    [[nodiscard]] Status commit();

    // Removes the new files and folders and moves every old file back.
    [[nodiscard]] Status rollback();

    struct Record {
        char kind;  // see the journal's kinds in install_transaction.cpp
        std::string path;
    };

private:
    InstallTransaction(std::filesystem::path installDir, std::ofstream journal);

    Status record(char kind, const std::filesystem::path& relative);

    std::filesystem::path installDir_;
    std::filesystem::path backupDir_;
    std::ofstream journal_;
    std::vector<Record> records_;
    std::set<std::string> touched_;
    bool finished_ = false;
};

}  // namespace qorvel::updater
