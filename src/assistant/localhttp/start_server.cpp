#include <filesystem>
#include <system_error>

#include "assistant/localhttp/data_dir.h"
#include "assistant/localhttp/local_routes.h"
#include "assistant/localhttp/os.h"
#include "assistant/localhttp/server.h"
#include "common/path_text.h"
#include "log/log.h"
#include "platform/executable.h"

namespace qorvel {
namespace {

std::filesystem::path userTempFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path() : folder;
}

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
    services.tempDir = userTempFolder;
    services.pathRelay.executablePath = platform::executablePath;
    services.pathRelay.companion = companionClient();
    auto server = localhttp::LocalHttpServer::start({}, localhttp::makeLocalRoutes(std::move(services)));
    if (!server) {
        return;
    }
    // Serves on its own threads for the rest of the process, deliberately never destroyed: no thread of
    // ours needs to wait for it.
    (void)server->release();
}

}  // namespace qorvel
