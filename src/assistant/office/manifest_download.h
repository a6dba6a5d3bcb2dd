#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "platform/http/http_client.h"

namespace qorvel {

struct ManifestSettings {
    // The public origin that development and test origins in the manifest are rewritten to.
    std::string officeUrl{};
    // Rewritten in this order.
    std::vector<std::string> developmentOrigins{};
    // For the whole request, redirects and body included.
    std::chrono::milliseconds timeLimit = std::chrono::seconds(60);
};

// The settings of this build: the public origin on the manifest's own host.
[[nodiscard]] ManifestSettings builtInManifestSettings();

// "https://host/office" for the host of `manifestUrl`.
[[nodiscard]] std::string officeUrlFor(std::string_view manifestUrl);

// Every occurrence of each development origin, in order, replaced by the public origin.
[[nodiscard]] std::string rewriteOrigins(std::string content, const ManifestSettings& settings);

// The system's HTTP client: certificates checked, redirects followed.
[[nodiscard]] Result<std::unique_ptr<http::HttpClient>> platformHttpClient();

// DownloadXML through the given client and settings.
Status downloadManifest(http::HttpClient& client, const ManifestSettings& settings, const std::string& url,
                        const std::string& fileName);

// Downloads the add-in manifest from `url` into the share folder as `fileName`.
Status DownloadXML(const std::string& url, const std::string& fileName);

}  // namespace qorvel
