// The updater's entry point: log file, options, configuration, then the worker and the window. The
// window's end ends the process.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "common/build_settings.h"
#include "common/path_text.h"
#include "platform/executable.h"
#include "platform/process.h"
#include "platform/process_handle.h"
#include "platform/signature.h"
#include "platform/win32/wide.h"
#include "updater/app/config.h"
#include "updater/app/install_update.h"
#include "updater/app/kill_process.h"
#include "updater/app/options.h"
#include "updater/app/swap_guard.h"
#include "updater/app/updater_log.h"
#include "updater/app/workflow.h"
#include "updater/download/download.h"
#include "updater/extract/extract.h"
#include "updater/extract/install_lock.h"
#include "updater/extract/release_signers.h"
#include "updater/extract/settle.h"
#include "updater/window/run_gui.h"

namespace qorvel::updater {
namespace {

// After the window has gone, a worker that has not begun to swap the files gets this long to give up
// before the process ends anyway; one that has is waited for until it has committed or put the previous
// release back and started it.
constexpr std::chrono::seconds workerGrace{10};

// Skips argv[0], the program itself, so a start without arguments (argc 1) gives an empty vector.
// The rest is converted to UTF-8, the form parseOptions receives.
std::vector<std::string> argumentsAfterProgram(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        args.push_back(win32::toUtf8(argv[i]));
    }
    return args;
}

// Uses the error_code overload, so an unusable temporary folder comes back as a failed Result
// instead of an exception. run() hands that Result to initConfig unexamined.
Result<std::filesystem::path> systemTempFolder() {
    std::error_code error;
    auto folder = std::filesystem::temp_directory_path(error);
    if (error) {
        return fail(error.message());
    }
    return folder;
}

// The order matters: the lock is taken first, so settling moves and deletes files only while this
// process holds the folder. If settling fails, the local lock is released on return and the caller
// gets only the error.
Result<TakenInstallFolder> takeInstallFolder(const std::filesystem::path& installDir,
                                             const std::function<Status()>& beforeUndo) {
    // Lock and settling must both use this same path, or the lock would cover a different folder
    // from the one being repaired.
    const std::filesystem::path target = extractionTarget(installDir);
    auto lock = lockInstallFolder(target);
    if (!lock) {
        return std::unexpected(lock.error());
    }
    auto settled = settleInterruptedUpdate(target, {}, beforeUndo);
    if (!settled) {
        return std::unexpected(settled.error());
    }
    // The lock moves into shared ownership, so it is held until the last copy of `hold` is gone.
    // `settled` has two layers: the Result was checked above, and the optional inside is empty
    // when there was nothing to report, for instance when no backup folder exists; then no text is
    // passed on.
    return TakenInstallFolder{.hold = std::make_shared<platform::ExclusiveLock>(std::move(*lock)),
                              .settled = *settled ? std::optional(settledText(**settled)) : std::nullopt};
}

// The transaction stays open until the new assistant has shown that it starts.
Result<InstalledFiles> extractRelease(std::stop_token ctx, UpdateChannel& updateChan,
                                      const std::shared_ptr<const PreparedRelease>& release) {
    auto transaction = extractUpdate(std::move(ctx), updateChan, *release);
    if (!transaction) {
        return std::unexpected(transaction.error());
    }
    // std::function needs copyable callables, so the transaction becomes shared. The three
    // closures below act on the same transaction and keep it alive until the last of them is
    // destroyed.
    std::shared_ptr<InstallTransaction> shared = std::move(*transaction);
    return InstalledFiles{.commit = [shared] { return shared->commit(); },
                          .dropBackup = [shared] { return shared->dropBackup(); },
                          .rollback = [shared] { return shared->rollback(); }};
}

// Everything is checked before the assistant is ended: the archive whole, then who signed its programs.
// The archive lies in the run's temporary folder, where the programs are written out for their check.
Result<PreparedFiles> prepareRelease(const std::stop_token& ctx, const std::filesystem::path& archive,
                                     const std::filesystem::path& installDir, const AppConfig& config,
                                     UpdaterLog& log) {
    auto prepared = prepareUpdate(ctx, archive, installDir);
    if (!prepared) {
        return std::unexpected(prepared.error());
    }
    // The running program is looked up in the release's own target folder, so the signature
    // compared against is that of the installed copy about to be replaced.
    const auto program = (*prepared)->targetDir() / pathFromUtf8(config.ExecutableName);
    if (auto signers =
            checkReleaseSigners(ctx, **prepared, program, archive.parent_path(), platform::fileSignature,
                                [&log](std::string_view line) { log.write(line); });
        !signers) {
        return std::unexpected(signers.error());
    }
    // The closure outlives this function, so it must own the release; a reference to `prepared`
    // would dangle by the time extraction starts.
    std::shared_ptr<const PreparedRelease> release = std::move(*prepared);
    return PreparedFiles{.extract = [release](std::stop_token extraction, UpdateChannel& updateChan) {
        // Extraction gets its own stop token when it is called; the `ctx` used for the checks is
        // not kept.
        return extractRelease(std::move(extraction), updateChan, release);
    }};
}

// The reason for a failure is dropped: the caller learns only that the file has no readable
// identity.
std::optional<platform::FileIdentity> identify(const std::filesystem::path& path) {
    auto identity = platform::fileIdentity(path);
    return identity ? std::optional(*identity) : std::nullopt;
}

// Binds the workflow's steps to the real system. Several closures hold `log`, `config` and `guard`
// by reference, so all three must outlive the returned steps and every thread that calls them.
UpdateSteps systemSteps(UpdaterLog& log, const AppConfig& config, SwapGuard& guard) {
    return UpdateSteps{
        .takeInstallFolder = takeInstallFolder,
        .check =
            [&log, &config] {
                log.write("开始检查更新");
                return update::checkForUpdates(config.VersionCheckURL, config.CurrentVersion);
            },
        .holdProcess = platform::holdProcess,
        .beginSwap = [&guard] { return guard.beginSwap(); },
        .killProcess = [](std::stop_token ctx, UpdateChannel& updateChan,
                          std::int64_t pid) { return killProcess(ctx, updateChan, pid); },
        .download =
            [](std::stop_token ctx, UpdateChannel& updateChan, const std::string& downloadURL,
               const std::filesystem::path& tempDir) {
                return downloadUpdate(std::move(ctx), updateChan, downloadURL, tempDir);
            },
        .prepare =
            [&log, &config](const std::stop_token& ctx, const std::filesystem::path& archive,
                            const std::filesystem::path& installDir) {
                return prepareRelease(ctx, archive, installDir, config, log);
            },
        .installUpdate = installUpdate,
        .startAssistant =
            [](const std::filesystem::path& program, const std::filesystem::path& workingDirectory) {
                return platform::startProgram(
                    {.program = program, .args = {}, .workingDirectory = workingDirectory});
            },
        .identify = identify,
        .log = [&log](std::string_view line) { log.write(line); },
    };
}

int run(int argc, wchar_t** argv) {
    UpdaterLog log(UpdaterLog::fileName, stdout, stderr);
    const auto parsed = parseOptions(argumentsAfterProgram(argc, argv));
    // Parsing may end the run by itself, with a message and an exit status of its own; no
    // configuration, thread or window exists yet.
    if (const auto* exit = std::get_if<OptionsExit>(&parsed)) {
        std::fputs(exit->message.c_str(), stderr);
        return exit->status;
    }
    const auto& options = std::get<UpdaterOptions>(parsed);
    auto setup =
        initConfig(options.pid, options.dir, options.exe, options.appId, options.version,
                   {platform::executablePath(), systemTempFolder(), std::string(build::updateServiceUrl)});
    if (!setup) {
        std::fprintf(stderr, "Error: %s\n", ("初始化失败: " + setup.error().text()).c_str());
        return EXIT_FAILURE;
    }

    // Everything from here to the thread is shared with the worker by reference, so it is declared
    // before the thread and must stay in place until the worker has ended.
    UpdateChannel updateChan(updateChannelCapacity);
    Channel<bool> confirmChan(1);
    std::stop_source cancellation;
    SwapGuard guard;
    const UpdateSteps steps = systemSteps(log, setup->config, guard);
    std::thread worker([&] {
        runUpdateProcess(cancellation.get_token(), updateChan, confirmChan, setup->config, setup->tempDir,
                         steps);
        // Must stay the worker's last action: waitForWorker relies on it to tell that the join
        // below will not block for long.
        guard.workerEnded();
    });

    // Runs on this thread until the window ends. The three callbacks let the window request
    // cancellation, log its status lines and ask whether the swap is under way.
    const Status window = runGUI(
        updateChan, [&cancellation] { cancellation.request_stop(); },
        [&log](std::string_view status) { log.write(std::string(statusLinePrefix) + std::string(status)); },
        [&guard] { return guard.swapping(); });
    // Covers a window that ended without asking for cancellation, including one that failed to
    // open; a repeated request has no effect.
    cancellation.request_stop();
    updateChan.close();  // nothing waits for the window's room any more
    // The exit status reflects only whether the window ran without error, not how the update
    // itself ended.
    const int status = window ? EXIT_SUCCESS : EXIT_FAILURE;
    if (!window) {
        log.write(window.error().text());
    }
    if (!guard.waitForWorker(workerGrace)) {
        // An ordinary return would destroy a joinable std::thread, which calls std::terminate, and
        // would take away locals the worker still uses. _Exit ends the process without running
        // destructors or atexit handlers.
        std::_Exit(status);  // the worker is stuck; its state is not ours to wait for
    }
    worker.join();
    return status;
}

}  // namespace
}  // namespace qorvel::updater

// The wide entry point receives the arguments as UTF-16, so paths outside the system code page
// arrive intact.
int wmain(int argc, wchar_t** argv) {
    return qorvel::updater::run(argc, argv);
}
