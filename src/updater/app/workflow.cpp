#include "updater/app/workflow.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "common/path_text.h"

// The order of an update and what the window shows (status, bar):
//   "正在检查更新...", 0                    the check
//   "发现新版本 %s, 准备更新...", 0.05
//   "正在下载更新...", 0 ... 1              the download, while the assistant runs on
//   "下载完成，正在校验更新文件...", 0      every entry read and checked, names planned, space checked
//   "更新中...", 0.1 / 0.2                 the assistant ended (only now)
//   "主程序进程已结束，准备解压文件...", 0.2  ("准备解压文件...", 0.2 without a process to end: none
//                                          given, ended meanwhile, or one of another program)
//   "正在解压文件...", 0 ... "解压完成 %d 个文件", 1
//   "解压完成，正在完成安装...", 0.9 / "正在完成安装..." / "正在启动应用程序...", 0.95
//   "更新完成，程序即将退出...", 1
// A failed download or a broken archive leaves the assistant running and untouched. Before the check, an
// update that ended half-way is settled and its outcome shown; one that must be undone ends the assistant
// first and starts the settled release after, and this run ends there.

namespace qorvel::updater {
namespace {

updateMessage step(std::string status, float progress) {
    return {.status = std::move(status), .progress = progress};
}

std::string joined(std::string_view context, const Error& cause) {
    return std::string(context) + ": " + cause.text();
}

class UpdateRun {
public:
    UpdateRun(std::stop_token ctx, UpdateChannel& updateChan, const AppConfig& config,
              std::filesystem::path tempDir, const UpdateSteps& steps)
        : ctx_(std::move(ctx)),
          updateChan_(updateChan),
          config_(config),
          tempDir_(std::move(tempDir)),
          steps_(steps),
          installDir_(pathFromUtf8(config.InstallDir)),
          program_(installDir_ / pathFromUtf8(config.ExecutableName)) {}

    void run() {
        holdAssistant();
        if (takeInstallFolder()) {
            update();
        }
        finish();
    }

private:
    // The process given as the assistant's, held from now on; it is ended only when it runs the installed
    // assistant's program, so an id that the system gave to Word or WPS after the assistant had gone
    // ends nothing. The log says why a process is left alone.
    void holdAssistant() {
        if (config_.MainPID < 1) {
            return;
        }
        auto process = steps_.holdProcess(config_.MainPID);
        if (!process) {
            leaveProcessAlone(process.error().text());
            return;
        }
        if (auto other = notTheAssistant(**process)) {
            leaveProcessAlone(*other);
            return;
        }
        assistant_ = std::move(*process);
    }

    // Why the process is not the assistant to end, or nothing when it is.
    std::optional<std::string> notTheAssistant(platform::HeldProcess& process) {
        if (hasEnded(process)) {
            return "进程已结束";
        }
        auto image = process.image();
        if (!image) {
            return image.error().text();
        }
        const auto running = steps_.identify(*image);
        const auto installed = steps_.identify(program_);
        // Where the file system gives no ids, the paths as the system spells them decide.
        const bool noIds = running && installed && !running->known() && !installed->known();
        const bool same =
            running && installed &&
            (*running == *installed ||
             (noIds && platform::sameName(image->lexically_normal(), program_.lexically_normal())));
        if (!same) {
            return "进程运行的是 " + utf8Text(*image) + "，不是 " + utf8Text(program_);
        }
        return std::nullopt;
    }

    static bool hasEnded(platform::HeldProcess& process) {
        const auto ended = process.waitForEnd(std::chrono::milliseconds{0});
        return ended && *ended;
    }

    void leaveProcessAlone(const std::string& why) {
        steps_.log("不结束进程 (PID: " + std::to_string(config_.MainPID) + "): " + why);
    }

    // False when another updater holds the folder or what an earlier update left can't be settled: then
    // nothing is touched. Also false after a settle that had to end the assistant to undo an update: the
    // settled release starts again, and the update waits for the next run.
    bool takeInstallFolder() {
        auto folder = steps_.takeInstallFolder(installDir_, [this] { return endForSettle(); });
        if (!folder) {
            steps_.log(folder.error().text());
            failAndRestart(folder.error().text());
            return false;
        }
        hold_ = std::move(folder->hold);
        if (folder->settled) {
            steps_.log(*folder->settled);
            updateChan_.send(step(*folder->settled, 0));
        }
        if (assistantEnded_) {
            if (const std::string notStarted = restartPrevious(); !notStarted.empty()) {
                sendError(folder->settled.value_or("") + notStarted);
            }
            return false;
        }
        return true;
    }

    // Undoing an update under the running assistant would swap its files from under it: it goes first.
    Status endForSettle() {
        if (!assistant_ || hasEnded(*assistant_)) {
            return {};
        }
        if (!steps_.beginSwap()) {
            return fail("更新程序正在退出");
        }
        if (auto killed = steps_.killProcess(ctx_, updateChan_, config_.MainPID); !killed) {
            return fail("结束主程序进程失败 (PID: " + std::to_string(config_.MainPID) + ")", killed.error());
        }
        assistantEnded_ = true;
        awaitEnd();
        return {};
    }

    void update() {
        updateChan_.send(step("正在检查更新...", 0));
        auto release = steps_.check();
        if (!release) {
            sendError(joined("检查更新失败", release.error()));
            return;
        }
        if (!*release) {
            updateChan_.send({.infoMsg = "当前已是最新版本。"});
            return;
        }
        updateChan_.send(step("发现新版本 " + (*release)->Version + ", 准备更新...", 0.05F));
        auto archive = steps_.download(ctx_, updateChan_, (*release)->DownloadURL, tempDir_);
        if (!archive) {
            sendError(joined("下载更新失败", archive.error()));
            return;
        }
        updateChan_.send(step("下载完成，正在校验更新文件...", 0));
        auto prepared = steps_.prepare(ctx_, *archive, installDir_);
        if (!prepared) {
            sendError(joined("校验更新文件失败", prepared.error()));
            return;
        }
        previousProgram_ = steps_.identify(program_);
        if (endAssistant()) {
            install(std::move(*prepared));
        }
    }

    // False when the assistant could not be ended; the update stops then.
    bool endAssistant() {
        if (!steps_.beginSwap()) {
            return false;  // the updater is ending without this worker: nothing may be touched now
        }
        if (assistant_ && hasEnded(*assistant_)) {
            leaveProcessAlone("进程已结束");
            assistant_.reset();
        }
        if (!assistant_) {
            updateChan_.send(step("准备解压文件...", 0.2F));
            return true;
        }
        if (auto killed = steps_.killProcess(ctx_, updateChan_, config_.MainPID); !killed) {
            sendError("错误: 结束主程序进程失败 (PID: " + std::to_string(config_.MainPID) +
                      "): " + killed.error().text());
            return false;
        }
        assistantEnded_ = true;
        updateChan_.send(step("主程序进程已结束，准备解压文件...", 0.2F));
        awaitEnd();
        return true;
    }

    // taskkill returns once the end has begun; until the process is gone its program file can't be moved
    // aside. A closed window doesn't cut this short: the swap comes next either way.
    void awaitEnd() {
        const auto ended = assistant_->waitForEnd(steps_.endAfterKill);
        if (!ended) {
            steps_.log(joined("等待主程序进程结束失败", ended.error()));
        } else if (!*ended) {
            steps_.log("主程序进程 (PID: " + std::to_string(config_.MainPID) + ") 在 " +
                       std::to_string(
                           std::chrono::duration_cast<std::chrono::seconds>(steps_.endAfterKill).count()) +
                       " 秒内未结束");
        }
    }

    void install(PreparedFiles prepared) {
        // A failed extraction has put the previous files back itself.
        auto installed = extract(std::move(prepared));
        if (!installed) {
            failAndRestart(joined("解压更新失败", installed.error()));
            return;
        }
        updateChan_.send(step("解压完成，正在完成安装...", 0.9F));
        if (auto cleaned = steps_.installUpdate(ctx_, updateChan_, tempDir_); !cleaned) {
            updateChan_.send({.status = "警告: 清理失败 (" + cleaned.error().text() + ")"});
        }
        updateChan_.send(step("正在启动应用程序...", 0.95F));
        startNewRelease(*installed);
    }

    // The archive closes with `prepared`, so the clean-up after it can delete the file.
    Result<InstalledFiles> extract(PreparedFiles&& prepared) {
        const PreparedFiles closing = std::move(prepared);
        return closing.extract(ctx_, updateChan_);
    }

    void startNewRelease(InstalledFiles& installed) {
        auto started = steps_.startAssistant(program_, installDir_);
        if (!started) {
            // A release whose program Windows refuses to start is as broken as one that crashes at once. The
            // cause names the program.
            restorePrevious(installed, "新版本启动失败", started.error().text());
            return;
        }
        if (auto failure = startFailure(**started)) {
            restorePrevious(installed, "新版本启动失败", *failure);
            return;
        }
        if (commit(installed, **started)) {
            updateChan_.send(step("更新完成，程序即将退出...", 1.0F));
        }
    }

    // Why the new assistant counts as broken: it ended with a failure within the watch. Still running,
    // ended with 0 (another instance may run already) or not watchable all count as started. The watch
    // ignores the cancellation: the release is committed only once it has really passed.
    std::optional<std::string> startFailure(platform::StartedProcess& assistant) {
        auto exitCode = assistant.waitForExit(steps_.startWatch, std::stop_token{});
        if (!exitCode) {
            steps_.log(joined("无法确认新版本是否正常运行", exitCode.error()));
            return std::nullopt;
        }
        if (!*exitCode || **exitCode == 0) {
            return std::nullopt;
        }
        return platform::exitCodeText(**exitCode);
    }

    // Whatever the rollback could not put back, every file it could is back; the previous assistant
    // starts whenever its own program is.
    void restorePrevious(InstalledFiles& installed, const std::string& what, const std::string& failure) {
        if (auto restored = installed.rollback(); !restored) {
            failAndRestart(what + " (" + failure + ")，恢复旧版本失败: " + restored.error().text());
            return;
        }
        failAndRestart(what + "，已恢复旧版本: " + failure);
    }

    // A release that can't be recorded as healthy would be rolled back by the next run: it goes now, its
    // assistant ended first, and the previous one starts. False then.
    bool commit(InstalledFiles& installed, platform::StartedProcess& assistant) {
        if (auto committed = installed.commit(); !committed) {
            if (auto ended = assistant.end(); !ended) {
                steps_.log(joined("结束新版本失败", ended.error()));
            }
            restorePrevious(installed, "记录新版本失败", committed.error().text());
            return false;
        }
        if (auto dropped = installed.dropBackup(); !dropped) {
            steps_.log(joined("删除旧版本备份失败", dropped.error()));
        }
        return true;
    }

    // The assistant was ended for the update; a failure must not leave the user without it, or without
    // knowing that it is not running.
    void failAndRestart(const std::string& error) {
        sendError(assistantEnded_ ? error + restartPrevious() : error);
    }

    // Starts the previous assistant; what the user must know when that did not happen, as a paragraph
    // after the error, or nothing when it runs.
    std::string restartPrevious() {
        const std::string program = utf8Text(program_);
        if (previousProgramGone()) {
            steps_.log("旧版本的主程序未能恢复，未重新启动应用程序: " + program);
            return "\n\n旧版本的主程序未能恢复 (" + program + ")，请重新安装应用程序。";
        }
        if (auto started = steps_.startAssistant(program_, installDir_); !started) {
            steps_.log(joined("重新启动应用程序失败 (" + program + ")", started.error()));
            return "\n\n启动应用程序失败: " + started.error().text() + " (" + program +
                   ")\n请手动启动应用程序。";
        }
        steps_.log("已重新启动应用程序: " + program);
        return {};
    }

    // The previous program was there before the extraction and is missing now, or another file is in its
    // place; a file whose identity can't be told counts as back.
    [[nodiscard]] bool previousProgramGone() const {
        if (!previousProgram_) {
            return false;
        }
        const auto now = steps_.identify(program_);
        return !now || (now->known() && previousProgram_->known() && !(*now == *previousProgram_));
    }

    void sendError(std::string text) { updateChan_.send({.errorMsg = std::move(text)}); }

    void finish() {
        if (!tempDir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(tempDir_, ignored);
        }
        updateChan_.send({.done = true});
        updateChan_.close();
    }

    std::stop_token ctx_;
    UpdateChannel& updateChan_;
    const AppConfig& config_;
    std::filesystem::path tempDir_;
    const UpdateSteps& steps_;
    const std::filesystem::path installDir_;
    const std::filesystem::path program_;
    std::shared_ptr<void> hold_;
    std::optional<platform::FileIdentity> previousProgram_;
    std::unique_ptr<platform::HeldProcess> assistant_;
    bool assistantEnded_ = false;
};

}  // namespace

void runUpdateProcess(std::stop_token ctx, UpdateChannel& updateChan, Channel<bool>& /*confirmChan*/,
                      const AppConfig& config, std::filesystem::path tempDir, const UpdateSteps& steps) {
    UpdateRun(std::move(ctx), updateChan, config, std::move(tempDir), steps).run();
}

}  // namespace qorvel::updater
