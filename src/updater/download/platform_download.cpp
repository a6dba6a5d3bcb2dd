#include "updater/download/download.h"

namespace qorvel::updater {

Result<std::filesystem::path> downloadUpdate(std::stop_token ctx, UpdateChannel& updateChan,
                                             const std::string& downloadURL,
                                             const std::filesystem::path& tempDir,
                                             const DownloadLimits& limits) {
    // A client for this download alone: its own connections, direct, with the system's certificate checks.
    auto client = http::makePlatformHttpClient();
    if (!client) {
        return fail("创建下载请求失败", client.error());
    }
    return downloadUpdate(std::move(ctx), updateChan, **client, downloadURL, tempDir, limits);
}

}  // namespace qorvel::updater
