#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"
#include "updater/extract/install_transaction.h"
#include "updater/extract/planning.h"
#include "updater/messages/update_message.h"
#include "updater/zip/zip_archive.h"

namespace qorvel::updater {

// A release archive that has been opened and checked without writing anything: names planned, every
// planned entry read whole (sizes and CRC-32 checked), room for it on the install folder's volume.
class PreparedRelease {
public:
    PreparedRelease(zip::ZipArchive archive, std::filesystem::path targetDir);

    [[nodiscard]] const zip::ZipArchive& archive() const { return archive_; }
    [[nodiscard]] const std::vector<fileExtractionInfo>& files() const { return files_; }
    [[nodiscard]] const std::filesystem::path& targetDir() const { return targetDir_; }

private:
    zip::ZipArchive archive_;
    std::filesystem::path targetDir_;
    std::vector<fileExtractionInfo> files_;  // points into archive_'s entries
};

// An entry's content, read through its checks, into the file; `buffer` is the room for one piece.
[[nodiscard]] Status copyContent(zip::EntryReader& content, platform::OutputFile& output,
                                 std::vector<char>& buffer);

// The folder that an install folder given on the command line names: double quotes at its ends go.
[[nodiscard]] std::filesystem::path extractionTarget(const std::filesystem::path& installDir);

// Opens the archive and runs every check that needs no write, so a broken or oversized release is found
// while the assistant still runs.
[[nodiscard]] Result<std::unique_ptr<PreparedRelease>> prepareUpdate(const std::stop_token& ctx,
                                                                     const std::filesystem::path& archivePath,
                                                                     const std::filesystem::path& installDir);

// Writes the prepared release's files into the install folder through an install transaction and
// reports progress on the channel. On success the caller decides when to commit (once the new assistant
// runs) or roll back; on failure the folder has been rolled back already.
[[nodiscard]] Result<std::unique_ptr<InstallTransaction>> extractUpdate(const std::stop_token& ctx,
                                                                        UpdateChannel& updateChan,
                                                                        const PreparedRelease& release,
                                                                        TransactionProbe probe = {});

}  // namespace qorvel::updater
