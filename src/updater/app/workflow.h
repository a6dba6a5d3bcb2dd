#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/process.h"
#include "update/check.h"
#include "updater/app/config.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

// The extracted release with the previous files kept aside: commit drops them, rollback puts them back
// and removes the new files.
struct InstalledFiles {
    std::function<Status()> commit;
    std::function<Status()> rollback;
};

// The steps of one update; main wires the real ones, tests put fakes in their place.
struct UpdateSteps {
    // A newer release, nothing when the installed one is current, or the failure.
    std::function<update::CheckOutcome()> check;
    std::function<Status(std::stop_token, UpdateChannel&, std::int64_t pid)> killProcess;
    std::function<Result<std::filesystem::path>(std::stop_token, UpdateChannel&,
                                                const std::string& downloadURL,
                                                const std::filesystem::path& tempDir)>
        download;
    std::function<Result<InstalledFiles>(std::stop_token, UpdateChannel&,
                                         const std::filesystem::path& archive,
                                         const std::filesystem::path& installDir)>
        extract;
    std::function<Status(std::stop_token, UpdateChannel&, std::filesystem::path& tempDir)> installUpdate;
    std::function<Result<std::unique_ptr<platform::StartedProcess>>(
        const std::filesystem::path& program, const std::filesystem::path& workingDirectory)>
        startAssistant;
    // The updater's log file, for what the window doesn't show.
    std::function<void(std::string_view)> log;

    std::chrono::milliseconds settleAfterKill{500};
    // A new release that ends with a failure within this time counts as broken and is rolled back.
    std::chrono::milliseconds startWatch{10'000};
};

// The worker: one update from the check to the restarted assistant, reported on `updateChan`. On every
// way out it removes `tempDir`, sends `done` and closes the channel. The confirmation channel is handed
// over for a later confirmation step; nothing uses it yet.
void runUpdateProcess(std::stop_token ctx, UpdateChannel& updateChan, Channel<bool>& confirmChan,
                      const AppConfig& config, std::filesystem::path tempDir, const UpdateSteps& steps);

}  // namespace qorvel::updater
