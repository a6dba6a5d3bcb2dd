#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::updater {

// The updater's working configuration, derived once from the command line.
struct AppConfig {
    std::string CurrentVersion{};
    std::string AppName{};
    std::string InstallDir{};
    std::string VersionCheckURL{};
    std::string ExecutableName{};
    std::int64_t MainPID = -1;  // below 1: no process to end
};

// What initConfig needs from the system, gathered by the caller so that tests can stand in for it.
struct ConfigSources {
    Result<std::filesystem::path> updaterPath;  // the running updater's own file
    Result<std::filesystem::path> tempRoot;     // the system's folder for temporary files
    std::string updateServiceURL;               // the update service's base address
};

struct UpdaterSetup {
    AppConfig config{};
    // The update's own new folder; update.zip goes there and the whole folder goes at the end.
    std::filesystem::path tempDir{};
};

// Fills the configuration from the option values and creates the temporary folder.
[[nodiscard]] Result<UpdaterSetup> initConfig(std::int64_t pidFlag, const std::string& dirFlag,
                                              const std::string& exeFlag, std::int64_t appID,
                                              const std::string& version, const ConfigSources& sources);

// The address of the update check for an application.
[[nodiscard]] std::string versionCheckURL(std::string_view serviceURL, std::int64_t appID);

}  // namespace qorvel::updater
