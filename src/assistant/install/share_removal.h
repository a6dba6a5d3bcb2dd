#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

#include "assistant/office/share.h"
#include "common/error.h"

namespace qorvel::install {

// What the user runs, as an administrator, to remove a share that the uninstall had to leave.
inline constexpr std::string_view shareRemovalCommand = "net share publicShare /delete";

// The share tooling as the removal needs it; tests put stand-ins in place.
struct ShareControl {
    std::function<Result<std::vector<ShareInfo>>()> list;
    // `net share publicShare /delete` with the rights this process has.
    std::function<Status()> removeDirectly;
    // The same through the consent prompt.
    std::function<Status()> removeElevated;
};

enum class ShareRemoval {
    nothingOfOurs,  // removed, or there was none publishing `catalogFolder`
    left,           // ours, and still there
    failed,         // whether there is one of ours is not known
};

// Removes the share when it publishes `catalogFolder`: first with this process's rights, then, when
// `mayPrompt`, elevated (one consent prompt). A share that stays is logged with the command that removes it.
[[nodiscard]] ShareRemoval removeOwnShare(const ShareControl& control,
                                          const std::filesystem::path& catalogFolder, bool mayPrompt);

// The system's share tooling, every tool run ending by `deadline`.
[[nodiscard]] ShareControl platformShareControl(std::chrono::steady_clock::time_point deadline);

}  // namespace qorvel::install
