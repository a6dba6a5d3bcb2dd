#pragma once

#include <filesystem>
#include <memory>
#include <stop_token>

#include "common/error.h"
#include "updater/extract/install_transaction.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

// Writes the release archive's files into the install folder through an install transaction and reports
// progress on the channel. On success the caller decides when to commit (once the new assistant runs)
// or roll back; on failure the folder has been rolled back already.
[[nodiscard]] Result<std::unique_ptr<InstallTransaction>> extractUpdate(
    std::stop_token ctx, UpdateChannel& updateChan, const std::filesystem::path& archivePath,
    const std::filesystem::path& installDir);

}  // namespace qorvel::updater
