#include "assistant/office/manifest_download.h"
#include "assistant/office/trusted_catalog.h"
#include "platform/random.h"

namespace qorvel {

// The Office registry and WinHTTP are Windows'; the portable code is tested with stand-ins in their place.
Result<std::unique_ptr<http::HttpClient>> platformHttpClient() {
    return fail("此平台没有 HTTP 客户端");
}

CatalogSystem platformCatalogSystem() {
    return {
        .createUserKey = [](const std::string&) -> Result<std::unique_ptr<CatalogKey>> {
            return fail("此平台没有注册表");
        },
        .hostName = []() -> Result<std::string> { return fail("此平台不支持读取计算机名"); },
        .random = platform::secureRandom,
    };
}

}  // namespace qorvel
