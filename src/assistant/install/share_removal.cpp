/*
 * Decides whether the published share belongs to this install and, if so, tries to delete it with
 * growing rights. removeOwnShare takes one listing, compares the share's path with the catalog
 * folder, then tries the direct removal and, when that fails and prompting is allowed, the
 * elevated one. It reaches the system through the function objects of a ShareControl, so its
 * decisions don't depend on how the tools are run. platformShareControl builds those functions
 * around one deadline, which cuts down the time limit of later runs as time is used up.
 */
#include "assistant/install/share_removal.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include "assistant/install/paths.h"
#include "assistant/office/share_listing.h"
#include "common/path_text.h"
#include "log/log.h"

namespace qorvel::install {
namespace {

using namespace std::chrono_literals;

// Within the clean-up's minute: two listings, the direct run and the consent prompt's answer.
constexpr auto listingLimit = 10s;
constexpr auto directRemovalLimit = 8s;
constexpr auto elevatedRemovalLimit = 25s;

// The returned pointer leads into `shares`, so it holds only while that vector lives unchanged; it
// is null when no share has our name.
const ShareInfo* findShare(const std::vector<ShareInfo>& shares) {
    const auto found = std::ranges::find(shares, std::string(shareName), &ShareInfo::Name);
    return found == shares.end() ? nullptr : &*found;
}

// Whether the share is still listed; nothing when the listing fails.
std::optional<bool> stillThere(const ShareControl& control) {
    auto shares = control.list();
    if (!shares) {
        log::error().err(shares.error()).msg("无法确认共享是否已删除");
        return std::nullopt;
    }
    return findShare(*shares) != nullptr;
}

ShareRemoval leftBehind() {
    log::warn()
        .str("命令", shareRemovalCommand)
        .msgf("共享 %s 未能删除，请以管理员身份运行: %s", std::string(shareName).c_str(),
              std::string(shareRemovalCommand).c_str());
    return ShareRemoval::left;
}

// A tool run that ends by the deadline at the latest; none starts after it.
platform::RunResult runBy(std::chrono::steady_clock::time_point deadline, platform::ConsoleCommand command) {
    // The cast cuts off fractions, so 0.9 ms left counts as 0 and starts nothing.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left <= 0ms) {
        return {.output = {}, .exitCode = std::nullopt, .status = fail("清理时间已用完", ErrorCode::timeout)};
    }
    // With 3 s left, the direct run's limit of 8 s becomes 3 s; with 20 s left it stays 8 s. A
    // command without a limit of its own gets all the time that is left.
    command.timeLimit = std::min(command.timeLimit.value_or(left), left);
    return platform::runConsoleTool(command);
}

}  // namespace

ShareRemoval removeOwnShare(const ShareControl& control, const std::filesystem::path& catalogFolder,
                            bool mayPrompt) {
    auto shares = control.list();
    if (!shares) {
        log::error().err(shares.error()).msg("读取共享列表失败，无法判断共享是否属于本程序");
        return ShareRemoval::failed;
    }
    const ShareInfo* share = findShare(*shares);
    if (share == nullptr) {
        log::info().msg("共享不存在，无需删除");
        return ShareRemoval::nothingOfOurs;
    }
    // This comes before the comparison because a path with lost characters can't show whose share
    // it is. The share then stays, and the user is given the command.
    if (lostCharacters(share->Path)) {
        log::warn()
            .str("共享路径", share->Path)
            .msg("共享路径含有无法识别的字符，无法判断共享是否属于本程序");
        return leftBehind();
    }
    if (!sameWindowsPath(share->Path, utf8Text(catalogFolder))) {
        log::info().str("共享路径", share->Path).msg("共享发布的是其他目录，保留共享");
        return ShareRemoval::nothingOfOurs;
    }
    // Every failure leads on to the next step, a run refused for lack of time included.
    if (auto removed = control.removeDirectly(); removed) {
        log::info().str("共享路径", share->Path).msg("已删除共享");
        return ShareRemoval::nothingOfOurs;
    } else {
        log::info().err(removed.error()).msg("无管理员权限，无法直接删除共享");
    }
    if (!mayPrompt) {
        return leftBehind();
    }
    // A failure here is only logged and doesn't end the removal, since the listing that follows
    // decides the result.
    if (auto removed = control.removeElevated(); !removed) {
        log::warn().err(removed.error()).msg("以管理员身份删除共享失败");
    }
    // The elevated run does not pass net's exit code on: the listing tells.
    if (stillThere(control) == false) {
        log::info().str("共享路径", share->Path).msg("已删除共享");
        return ShareRemoval::nothingOfOurs;
    }
    // Also reached when the second listing fails: an empty optional does not equal false, so a
    // removal that can't be confirmed counts as left.
    return leftBehind();
}

ShareControl platformShareControl(std::chrono::steady_clock::time_point deadline) {
    // The list and removeElevated functions both hold this object, which keeps it alive for as
    // long as either of them, or a copy, exists.
    auto setup = std::make_shared<ShareSetup>(ShareTools{
        .run = [deadline](const platform::ConsoleCommand& command) { return runBy(deadline, command); },
        .toolTimeLimit = listingLimit,
        .elevatedTimeLimit = elevatedRemovalLimit,
    });
    return {
        .list = [setup] { return setup->listShares(); },
        .removeDirectly = [deadline]() -> Status {
            return runBy(deadline, {.program = "net",
                                    .args = {"share", std::string(shareName), "/delete", "/y"},
                                    .timeLimit = directRemovalLimit})
                .status;
        },
        .removeElevated = [setup] { return setup->removeExistingShare(shareName); },
    };
}

}  // namespace qorvel::install
