/*
 * Gathers what the local routes need (the data folder, ways to find the temp folder and the
 * executable, an HTTP client), builds the router from it and hands that to serveForever on the
 * shared loop with the default address.
 */
#include <filesystem>
#include <system_error>

#include "assistant/app/tasks.h"
#include "assistant/localhttp/data_dir.h"
#include "assistant/localhttp/local_routes.h"
#include "assistant/localhttp/os.h"
#include "assistant/localhttp/server.h"
#include "common/path_text.h"
#include "log/log.h"
#include "platform/executable.h"

namespace qorvel {
namespace {

// Uses the overload that reports through an error code, so a failed lookup gives an empty path
// instead of an exception.
std::filesystem::path userTempFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path() : folder;
}

// Gives null when no client can be made; the service is then started all the same.
std::shared_ptr<http::HttpClient> companionClient() {
    auto client = http::makePlatformHttpClient();
    if (!client) {
        log::error().err(client.error()).msg("[read/path] 创建 HTTP 客户端失败");
        return nullptr;
    }
    return std::move(*client);
}

}  // namespace

void StartLocalHTTPServer() {
    localhttp::LocalServices services;
    services.dataDir = pathFromUtf8(LocalPath);
    // The function itself is handed over, not its result, so the folder isn't looked up at this
    // point.
    services.tempDir = userTempFolder;
    services.pathRelay.executablePath = platform::executablePath;
    services.pathRelay.companion = companionClient();
    auto loop = sharedLoop();
    if (!loop) {
        log::error().err(loop.error()).msg("[localhttp] 启动服务失败");
        return;
    }
    (void)localhttp::LocalHttpServer::serveForever(**loop, {},
                                                   localhttp::makeLocalRoutes(std::move(services)));
}

}  // namespace qorvel
