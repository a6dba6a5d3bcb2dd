#pragma once

#include <filesystem>
#include <stop_token>

#include "common/error.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

// Clean-up after the extraction: removes update.zip and the whole temporary folder, then empties
// `tempDir` so that nothing is left for the workflow's end. Failed deletions are ignored.
[[nodiscard]] Status installUpdate(std::stop_token ctx, UpdateChannel& updateChan,
                                   std::filesystem::path& tempDir);

}  // namespace qorvel::updater
