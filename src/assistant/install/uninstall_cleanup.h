#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "assistant/install/share_removal.h"
#include "assistant/install/user_registry.h"
#include "common/error.h"

namespace qorvel::install {

// Exit codes of `--uninstall-cleanup`, which the uninstaller reads.
inline constexpr int cleanedUp = 0;
inline constexpr int cleanupShareLeft = 20;
inline constexpr int cleanupFailed = 1;

// What the clean-up needs from the system; tests put stand-ins in place.
struct CleanupSystem {
    UserRegistry& registry;
    // The running program, whose folder is the install to clean up after.
    std::function<Result<std::filesystem::path>()> executablePath;
    std::function<Result<std::string>()> hostName;
    ShareControl share;
};

// Removes what the assistant of this install set up, and nothing of another program or install: the Run
// value when it starts this program, the trusted catalogs whose Url is this computer's share, and the
// share when it publishes this install's catalog folder (`mayPrompt`: elevated, after one consent prompt).
// Returns one of the exit codes above; the log says what stayed and why.
[[nodiscard]] int uninstallCleanup(const CleanupSystem& system, bool mayPrompt);

}  // namespace qorvel::install
