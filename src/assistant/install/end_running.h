#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"
#include "platform/user_processes.h"

namespace qorvel::install {

// Exit codes of `--end-running`, which the setup reads.
inline constexpr int noneWasRunning = 0;
inline constexpr int endedRunning = 10;
inline constexpr int endRunningFailed = 1;

// What ending the running assistants needs from the system; tests put stand-ins in place.
struct ProcessSystem {
    std::function<Result<std::vector<std::unique_ptr<platform::HeldProcess>>>()> userProcesses =
        platform::otherProcessesOfThisUser;
    std::function<Result<platform::FileIdentity>(const std::filesystem::path&)> identity =
        platform::fileIdentity;
    // How long each ended process may take to be gone.
    std::chrono::milliseconds endWait = std::chrono::seconds(10);
};

// Ends every process of the current user (this one aside) that runs the assistant's program of `folder`,
// whatever release it is, and waits for each to be gone. A process runs it when its program's path is
// written alike or reaches the same file. Returns one of the exit codes above; the log says why it failed.
[[nodiscard]] int endRunning(const std::filesystem::path& folder, const ProcessSystem& system = {});

}  // namespace qorvel::install
