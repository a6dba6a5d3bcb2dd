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
#include "platform/file_system.h"
#include "platform/process.h"
#include "platform/process_handle.h"
#include "update/check.h"
#include "updater/app/config.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

// The extracted release with the previous files kept aside. Commit records the release as healthy; when
// it fails the release is not kept and rollback still works. After a commit dropBackup removes the
// previous files; rollback puts them back and removes the new files.
struct InstalledFiles {
    std::function<Status()> commit;
    std::function<Status()> dropBackup;
    std::function<Status()> rollback;
};

// A downloaded release that passed every check that needs no write; `extract` writes it, and on failure
// has put the previous files back itself.
struct PreparedFiles {
    std::function<Result<InstalledFiles>(std::stop_token, UpdateChannel&)> extract;
};

// The install folder taken for this run: no second updater works on it while `hold` lives.
struct TakenInstallFolder {
    std::shared_ptr<void> hold;
    // What settling an update that had ended half-way did, for the window and the log; nothing when
    // there was none.
    std::optional<std::string> settled;
};

// The steps of one update; main wires the real ones, tests put fakes in their place.
struct UpdateSteps {
    // Settling an update that ended half-way may have to undo it: `beforeUndo` runs first and ends the
    // assistant that runs from the folder; its failure leaves the folder as it is.
    std::function<Result<TakenInstallFolder>(const std::filesystem::path& installDir,
                                             const std::function<Status()>& beforeUndo)>
        takeInstallFolder;
    // A newer release, nothing when the installed one is current, or the failure.
    std::function<update::CheckOutcome()> check;
    // The assistant's process, opened at the start so that its id goes to no other program before the
    // kill; the workflow ends it only when it runs the installed assistant's program.
    std::function<Result<std::unique_ptr<platform::HeldProcess>>(std::int64_t pid)> holdProcess;
    // From here until the worker ends, closing the window waits for it. False when the updater is ending
    // without the worker already: then nothing may be ended or written.
    std::function<bool()> beginSwap;
    std::function<Status(std::stop_token, UpdateChannel&, std::int64_t pid)> killProcess;
    std::function<Result<std::filesystem::path>(std::stop_token, UpdateChannel&,
                                                const std::string& downloadURL,
                                                const std::filesystem::path& tempDir)>
        download;
    std::function<Result<PreparedFiles>(std::stop_token, const std::filesystem::path& archive,
                                        const std::filesystem::path& installDir)>
        prepare;
    std::function<Status(std::stop_token, UpdateChannel&, std::filesystem::path& tempDir)> installUpdate;
    std::function<Result<std::unique_ptr<platform::StartedProcess>>(
        const std::filesystem::path& program, const std::filesystem::path& workingDirectory)>
        startAssistant;
    // Which file a path reaches: after a rollback the previous assistant is started only when its own
    // program file is back in place.
    std::function<std::optional<platform::FileIdentity>(const std::filesystem::path&)> identify;
    // The updater's log file, for what the window doesn't show.
    std::function<void(std::string_view)> log;

    // taskkill returns once the end has begun; the files are swapped once the process is gone, or after
    // this long.
    std::chrono::milliseconds endAfterKill{10'000};
    // A new release that ends with a failure within this time counts as broken and is rolled back. The
    // watch runs its full time, a closed window or not.
    std::chrono::milliseconds startWatch{10'000};
};

// The worker: one update from the check to the restarted assistant, reported on `updateChan`. The
// assistant keeps running while the release downloads and is checked; it is ended only to swap the
// files. On every way out it removes `tempDir`, sends `done` and closes the channel. The confirmation channel
// is handed over for a later confirmation step; nothing uses it yet.
void runUpdateProcess(std::stop_token ctx, UpdateChannel& updateChan, Channel<bool>& confirmChan,
                      const AppConfig& config, std::filesystem::path tempDir, const UpdateSteps& steps);

}  // namespace qorvel::updater
