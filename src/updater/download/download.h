#pragma once

#include <chrono>
#include <filesystem>
#include <stop_token>
#include <string>

#include "common/error.h"
#include "platform/http/http_client.h"
#include "updater/messages/progress_reporter.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

inline constexpr const char* downloadFileName = "update.zip";

struct DownloadLimits {
    // For the whole download, the body included.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(600);
    std::chrono::milliseconds reportInterval = ProgressReporter::defaultInterval;
};

// Fetches the release archive into tempDir as update.zip and gives its path. Sends "正在下载更新...",
// the reporter's per-cent messages and the final progress 1 on the channel; the reporter has stopped
// when this returns. Cancellation aborts the transfer at once.
Result<std::filesystem::path> downloadUpdate(std::stop_token ctx, UpdateChannel& updateChan,
                                             http::HttpClient& client, const std::string& downloadURL,
                                             const std::filesystem::path& tempDir,
                                             const DownloadLimits& limits = {});

#if defined(_WIN32)
// The same through a WinHTTP client of its own.
Result<std::filesystem::path> downloadUpdate(std::stop_token ctx, UpdateChannel& updateChan,
                                             const std::string& downloadURL,
                                             const std::filesystem::path& tempDir,
                                             const DownloadLimits& limits = {});
#endif

}  // namespace qorvel::updater
