/*
 * Turns the command line into one of the setup's modes and runs it, or tells the caller to go on
 * with a normal start. parseInstallMode classifies the arguments without acting on them;
 * runInstallMode dispatches on the variant it gets back and answers with an exit code or nullopt.
 * Bringing the displayed version up to date is a separate call for the normal start.
 */
#include "assistant/install/modes.h"

#include <chrono>

#include "assistant/app/constants.h"
#include "assistant/install/display_version.h"
#include "assistant/install/end_running.h"
#include "assistant/install/uninstall_cleanup.h"
#include "assistant/office/trusted_catalog.h"
#include "common/path_text.h"
#include "log/log.h"
#include "platform/executable.h"

namespace qorvel::install {
namespace {

// The uninstaller waits for the clean-up; it ends within a minute whatever the tools and the user do.
constexpr auto cleanupBudget = std::chrono::seconds(55);

// Both modes fail with 1.
constexpr int badCommandLine = 1;

// The budget becomes one fixed point in time, taken before the clean-up begins, and not a fresh 55
// seconds for each operation on the share.
int runCleanup(const CleanupMode& mode) {
    const auto registry = platformUserRegistry();
    return uninstallCleanup(
        {
            .registry = *registry,
            .executablePath = platform::executablePath,
            .hostName = platformCatalogSystem().hostName,
            .share = platformShareControl(std::chrono::steady_clock::now() + cleanupBudget),
        },
        mode.mayPrompt);
}

}  // namespace

InstallMode parseInstallMode(std::span<const std::string> args) {
    if (args.empty()) {
        return std::monostate{};
    }
    const std::string& mode = args.front();
    const auto rest = args.subspan(1);
    if (mode == "--end-running") {
        // The folder must be exactly one argument: an unquoted C:\My Apps arrives as two and is
        // refused instead of being cut to C:\My.
        if (rest.size() != 1 || rest.front().empty()) {
            return ModeError{"命令行错误: --end-running 需要一个安装目录"};
        }
        return EndRunningMode{pathFromUtf8(rest.front())};
    }
    if (mode == "--uninstall-cleanup") {
        if (rest.empty()) {
            return CleanupMode{};
        }
        if (rest.size() == 1 && rest.front() == "--no-prompt") {
            return CleanupMode{.mayPrompt = false};
        }
        return ModeError{"命令行错误: --uninstall-cleanup 只接受 --no-prompt"};
    }
    // An unknown first argument is no error and leads to a normal start. A mode's name further
    // back, as in "--x --end-running", is not looked for.
    return std::monostate{};
}

std::optional<int> runInstallMode(std::span<const std::string> args) {
    const InstallMode mode = parseInstallMode(args);
    if (const auto* ending = std::get_if<EndRunningMode>(&mode)) {
        return endRunning(ending->folder);
    }
    if (const auto* cleanup = std::get_if<CleanupMode>(&mode)) {
        return runCleanup(*cleanup);
    }
    if (const auto* error = std::get_if<ModeError>(&mode)) {
        log::error().msg(error->text);
        return badCommandLine;
    }
    return std::nullopt;
}

void showVersionInAppsAndFeatures() {
    const auto registry = platformUserRegistry();
    updateDisplayVersion(*registry, platform::executablePath(), constants::appVersion);
}

}  // namespace qorvel::install
