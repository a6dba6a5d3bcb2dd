#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "assistant/consts/plus_list.h"
#include "common/error.h"
#include "common/uuid.h"
#include "platform/http/http_client.h"

namespace qorvel {

namespace wps {

// What the installation flow works with; InstallWPSPlugin() fills it from the system.
struct Installation {
    std::filesystem::path serverIdFile;
    RandomSource random;
    std::function<Status(const std::string& serverId)> startRelay;
    std::chrono::milliseconds relayStartWait;
    std::function<Result<std::unique_ptr<http::HttpClient>>()> makeClient;
    std::span<const consts::AddonInfo> addons;
};

// Starts the relay for this installation's server id, shows its version and published list, enables the
// first add-in and checks each add-in's reachability. Fails when the relay could not be started or does
// not tell its version; everything later is only reported.
Status installPlugins(const Installation& installation);

}  // namespace wps

// Enables and tests the built-in WPS add-ins through the suite's relay server.
Status InstallWPSPlugin();

}  // namespace qorvel
