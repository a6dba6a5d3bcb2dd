#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qorvel {

// Starts the updater beside the program without waiting for it. Empty on success, else the failure.
std::string CheckUpdate();

// Where the updater is and what it is told, derived from the running program's path.
struct UpdaterLaunch {
    std::string appDir;
    std::string exeName;
    std::string updaterPath;
    std::vector<std::string> options;  // --pid, --exe, --dir, --app_id, --version, in this order
};

// `execPath` is a Windows path; its folder and file name are split off as the system's path functions do.
[[nodiscard]] UpdaterLaunch updaterLaunchFor(std::uint32_t pid, std::string_view execPath);

// What CheckUpdate needs of the system.
struct LaunchSystem {
    std::function<std::uint32_t()> processId;
    std::function<Result<std::string>()> executablePath;  // UTF-8
    std::function<Status(const std::string& program, std::span<const std::string> args)> startProgram;
};

// CheckUpdate's steps with their log lines over the given system calls.
[[nodiscard]] std::string checkUpdate(const LaunchSystem& system);

}  // namespace qorvel
