#include "updater/app/workflow.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <tuple>

#include "common/path_text.h"
#include "message_log.h"
#include "support/temp_folder.h"

namespace qorvel::updater {
namespace {

platform::FileIdentity fileWithId(std::uint8_t id) {
    platform::FileIdentity identity{.volume = 1};
    identity.id[0] = id;
    return identity;
}

using namespace std::chrono_literals;
using namespace testing;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// How a started assistant behaves during the watch: its exit code, nothing while it runs, or a failure.
using WatchOutcome = Result<std::optional<std::uint32_t>>;

// Gives up at once when the cancellation has fired, as the real watch does. `onWatch` runs as the watch
// begins.
class FakeAssistant final : public platform::StartedProcess {
public:
    FakeAssistant(WatchOutcome outcome, std::vector<std::chrono::milliseconds>& limits,
                  std::function<void()> onWatch, std::function<void()> onEnd)
        : outcome_(std::move(outcome)),
          limits_(limits),
          onWatch_(std::move(onWatch)),
          onEnd_(std::move(onEnd)) {}
    WatchOutcome waitForExit(std::chrono::milliseconds limit, std::stop_token cancellation) override {
        limits_.push_back(limit);
        onWatch_();
        if (cancellation.stop_requested()) {
            return std::nullopt;
        }
        return outcome_;
    }
    Status end() override {
        onEnd_();
        return {};
    }

private:
    WatchOutcome outcome_;
    std::vector<std::chrono::milliseconds>& limits_;
    std::function<void()> onWatch_;
    std::function<void()> onEnd_;
};

// The process given by --pid as the fake steps see it.
struct ProcessState {
    std::optional<std::filesystem::path> image{};  // nothing: the installed assistant's program
    Status imageResult{};
    bool ended = false;
    bool endsOnKill = true;
    bool quitsDuringDownload = false;  // the user quit the assistant meanwhile
    // Each wait for its end: how long, and after how many of the steps' calls.
    std::vector<std::pair<std::chrono::milliseconds, std::size_t>> waits{};
};

class FakeHeldProcess final : public platform::HeldProcess {
public:
    FakeHeldProcess(std::int64_t pid, ProcessState& state, std::filesystem::path program,
                    const std::vector<std::string>& calls)
        : pid_(pid), state_(state), program_(std::move(program)), calls_(calls) {}
    [[nodiscard]] std::int64_t pid() const override { return pid_; }
    Result<std::filesystem::path> image() const override {
        if (!state_.imageResult) {
            return std::unexpected(state_.imageResult.error());
        }
        return state_.image.value_or(program_);
    }
    // The workflow ends the assistant through its kill step only.
    Status end() override {
        ADD_FAILURE() << "the held process was ended directly";
        return {};
    }
    Result<bool> waitForEnd(std::chrono::milliseconds limit) override {
        state_.waits.emplace_back(limit, calls_.size());
        return state_.ended;
    }

private:
    std::int64_t pid_;
    ProcessState& state_;
    std::filesystem::path program_;
    const std::vector<std::string>& calls_;
};

// Steps that succeed unless told otherwise, and record what they were asked. A step given the
// cancellation gives up at once when it has fired, as the real ones do; `stopDuring` names a step during
// which the window goes away: that step fires the signal and still ends as its result says. The hold on
// the install folder records its release among the calls.
struct FakeSteps {
    Result<TakenInstallFolder> takeResult = TakenInstallFolder{};
    update::CheckOutcome checkResult = update::VersionInfo{
        .Version = "v0.2.0", .DownloadURL = "https://example/r.zip", .ReleaseDate = {}, .Changelog = {}};
    Status holdResult{};
    ProcessState process{};
    bool swapAllowed = true;
    Status killResult{};
    Status downloadResult{};
    Status prepareResult{};
    Status extractResult{};
    Status cleanUpResult{};
    std::deque<Result<WatchOutcome>> starts{};  // one per start; empty: running
    Status commitResult{};
    Status dropResult{};
    Status rollbackResult{};
    // The settle finds an update to undo: it asks for the assistant's end first.
    bool settleUndoes = false;
    // The program file's identity: the first one before the extraction, the last one after it.
    std::deque<std::optional<platform::FileIdentity>> identities{fileWithId(7)};
    // Any other file's.
    std::optional<platform::FileIdentity> otherIdentity = fileWithId(99);
    std::filesystem::path programPath{};
    std::string stopDuring{};
    std::stop_source* cancel = nullptr;
    bool extracted = false;

    std::vector<std::string> calls{};
    std::vector<std::string> logged{};
    std::vector<std::chrono::milliseconds> watchLimits{};
    std::vector<std::string> startedPrograms{};
    std::vector<std::size_t> swapsBegun{};  // after how many calls
    std::vector<std::size_t> watchesBegun{};

    UpdateSteps steps() {
        return UpdateSteps{
            .takeInstallFolder =
                [this](const std::filesystem::path& dir,
                       const std::function<Status()>& beforeUndo) -> Result<TakenInstallFolder> {
                calls.push_back("take " + utf8Text(dir));
                if (settleUndoes) {
                    if (auto ready = beforeUndo(); !ready) {
                        return std::unexpected(
                            Error("处理上次未完成的更新失败 (未做任何修改)", ready.error()));
                    }
                    calls.emplace_back("undo");
                }
                if (!takeResult) {
                    return takeResult;
                }
                TakenInstallFolder taken = *takeResult;
                taken.hold = std::shared_ptr<void>(this, [this](void*) { calls.emplace_back("release"); });
                return taken;
            },
            .check = [this] { return record("check", checkResult); },
            .holdProcess = [this](std::int64_t pid) -> Result<std::unique_ptr<platform::HeldProcess>> {
                if (!holdResult) {
                    return std::unexpected(holdResult.error());
                }
                return std::make_unique<FakeHeldProcess>(pid, process, programPath, calls);
            },
            .beginSwap =
                [this] {
                    swapsBegun.push_back(calls.size());
                    return swapAllowed;
                },
            .killProcess = [this](std::stop_token ctx, UpdateChannel& chan, std::int64_t pid) -> Status {
                if (auto gaveUp = entered("kill", ctx); !gaveUp) {
                    return gaveUp;
                }
                chan.send({.status = "kill " + std::to_string(pid)});
                auto killed = leave("kill", killResult);
                process.ended = killed && process.endsOnKill;
                return killed;
            },
            .download = [this](std::stop_token ctx, UpdateChannel& chan, const std::string& url,
                               const std::filesystem::path& tempDir) -> Result<std::filesystem::path> {
                if (auto gaveUp = entered("download", ctx); !gaveUp) {
                    return std::unexpected(gaveUp.error());
                }
                chan.send({.status = "download " + url});
                process.ended = process.ended || process.quitsDuringDownload;
                if (auto ok = leave("download", downloadResult); !ok) {
                    return std::unexpected(ok.error());
                }
                return tempDir / "update.zip";
            },
            .prepare = [this](std::stop_token ctx, const std::filesystem::path& archive,
                              const std::filesystem::path& installDir) -> Result<PreparedFiles> {
                if (auto ok = takingCancellation("prepare", ctx, prepareResult); !ok) {
                    return std::unexpected(ok.error());
                }
                const std::string what = utf8Text(archive.filename()) + " " + utf8Text(installDir);
                return PreparedFiles{.extract = [this, what](std::stop_token token,
                                                             UpdateChannel& chan) -> Result<InstalledFiles> {
                    if (auto gaveUp = entered("extract", token); !gaveUp) {
                        return std::unexpected(gaveUp.error());
                    }
                    chan.send({.status = "extract " + what});
                    extracted = true;
                    if (auto ok = leave("extract", extractResult); !ok) {
                        return std::unexpected(ok.error());
                    }
                    return InstalledFiles{.commit = [this] { return record("commit", commitResult); },
                                          .dropBackup = [this] { return record("drop", dropResult); },
                                          .rollback = [this] { return record("rollback", rollbackResult); }};
                }};
            },
            .installUpdate =
                [this](std::stop_token ctx, UpdateChannel&, std::filesystem::path&) {
                    return takingCancellation("clean", ctx, cleanUpResult);
                },
            .startAssistant = [this](const std::filesystem::path& program, const std::filesystem::path& dir)
                -> Result<std::unique_ptr<platform::StartedProcess>> {
                calls.emplace_back("start");
                stopIfDuring("start");
                startedPrograms.push_back(utf8Text(program) + " in " + utf8Text(dir));
                Result<WatchOutcome> start =
                    starts.empty() ? Result<WatchOutcome>(std::nullopt) : starts.front();
                if (!starts.empty()) {
                    starts.pop_front();
                }
                if (!start) {
                    return std::unexpected(start.error());
                }
                return std::make_unique<FakeAssistant>(
                    *start, watchLimits,
                    [this] {
                        watchesBegun.push_back(calls.size());
                        stopIfDuring("watch");
                    },
                    [this] { calls.emplace_back("end new"); });
            },
            .identify =
                [this](const std::filesystem::path& path) {
                    if (path != programPath) {
                        return otherIdentity;
                    }
                    return extracted ? identities.back() : identities.front();
                },
            .log = [this](std::string_view line) { logged.emplace_back(line); },
            .endAfterKill = 10s,
            .startWatch = 10s,
        };
    }

    // What a step given the cancellation fails with when it has fired.
    static Error gaveUp() { return Error("操作已取消", ErrorCode::cancelled); }

    // A step that takes the cancellation is called: it gives up when the signal has fired already.
    Status entered(const char* name, const std::stop_token& ctx) {
        calls.emplace_back(name);
        if (ctx.stop_requested()) {
            return std::unexpected(gaveUp());
        }
        return {};
    }

    template <class T>
    T leave(const char* name, T result) {
        stopIfDuring(name);
        return result;
    }

    Status takingCancellation(const char* name, const std::stop_token& ctx, Status result) {
        if (auto gaveUp = entered(name, ctx); !gaveUp) {
            return gaveUp;
        }
        return leave(name, std::move(result));
    }

    template <class T>
    T record(const char* name, T result) {
        calls.emplace_back(name);
        return leave(name, std::move(result));
    }

    void stopIfDuring(std::string_view name) const {
        if (stopDuring == name) {
            cancel->request_stop();
        }
    }
};

class RunUpdateProcess : public ::testing::Test {
protected:
    RunUpdateProcess() {
        config_.InstallDir = utf8Text(temp_.path() / "install");
        config_.ExecutableName = "qorvel-office-app.exe";
        config_.MainPID = 77;
        tempDir_ = temp_.write("0_update_5/update.zip", "partial").parent_path();
        fake_.cancel = &cancel_;
        fake_.programPath = pathFromUtf8(program());
    }

    std::vector<updateMessage> run() {
        runUpdateProcess(cancel_.get_token(), *channel_, confirm_, config_, tempDir_, fake_.steps());
        EXPECT_FALSE(channel_->send({}));  // closed after done
        return drain(*channel_);
    }

    // For the next case of a table.
    void reset() {
        fake_ = FakeSteps{};
        cancel_ = std::stop_source();
        fake_.cancel = &cancel_;
        fake_.programPath = pathFromUtf8(program());
        channel_ = std::make_unique<UpdateChannel>(1000);
    }

    [[nodiscard]] std::string program() const {
        return utf8Text(pathFromUtf8(config_.InstallDir) / "qorvel-office-app.exe");
    }
    [[nodiscard]] std::string programInDir() const { return program() + " in " + config_.InstallDir; }
    [[nodiscard]] std::string take() const { return "take " + config_.InstallDir; }
    [[nodiscard]] std::vector<std::string> lastCalls(std::size_t count) const {
        const auto& calls = fake_.calls;
        return {calls.end() - static_cast<std::ptrdiff_t>(std::min(count, calls.size())), calls.end()};
    }

    // The messages of an update up to the download's end, while the assistant still runs.
    [[nodiscard]] static std::vector<updateMessage> upToDownload() {
        return {step("正在检查更新...", 0), step("发现新版本 v0.2.0, 准备更新...", 0.05F),
                status("download https://example/r.zip")};
    }

    // ... up to the extraction's end, with a process to end.
    [[nodiscard]] std::vector<updateMessage> upToExtraction() const {
        return then(upToDownload(), {step("下载完成，正在校验更新文件...", 0), status("kill 77"),
                                     step("主程序进程已结束，准备解压文件...", 0.2F),
                                     status("extract update.zip " + config_.InstallDir)});
    }

    [[nodiscard]] std::vector<updateMessage> upToStart() const {
        auto messages = upToExtraction();
        messages.push_back(step("解压完成，正在完成安装...", 0.9F));
        messages.push_back(step("正在启动应用程序...", 0.95F));
        return messages;
    }

    static std::vector<updateMessage> then(std::vector<updateMessage> messages,
                                           std::initializer_list<updateMessage> more) {
        messages.insert(messages.end(), more);
        return messages;
    }

    qorvel::testing::TempFolder temp_{"updater-workflow"};
    AppConfig config_{};
    std::filesystem::path tempDir_;
    // Room for everything, so the test reads it afterwards.
    std::unique_ptr<UpdateChannel> channel_ = std::make_unique<UpdateChannel>(1000);
    Channel<bool> confirm_{1};
    std::stop_source cancel_;
    FakeSteps fake_;
};

TEST_F(RunUpdateProcess, CompleteUpdateEndsTheAssistantOnlyAfterTheDownloadAndTheChecks) {
    const auto messages = run();
    EXPECT_THAT(messages,
                ElementsAreArray(then(upToStart(), {step("更新完成，程序即将退出...", 1.0F), done()})));
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "kill", "extract", "clean",
                                         "start", "commit", "drop", "release"));
    EXPECT_THAT(fake_.startedPrograms, ElementsAre(programInDir()));
    EXPECT_THAT(fake_.watchLimits, ElementsAre(10s));
    EXPECT_FALSE(std::filesystem::exists(tempDir_));
}

TEST_F(RunUpdateProcess, NoNewerRelease) {
    fake_.checkResult = std::nullopt;
    EXPECT_THAT(run(), ElementsAre(step("正在检查更新...", 0), info("当前已是最新版本。"), done()));
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "release"));
    EXPECT_FALSE(std::filesystem::exists(tempDir_));
}

TEST_F(RunUpdateProcess, CheckFailure) {
    fake_.checkResult = fail("请求更新接口失败", Error("连接被拒绝"));
    EXPECT_THAT(run(), ElementsAre(step("正在检查更新...", 0),
                                   error("检查更新失败: 请求更新接口失败: 连接被拒绝"), done()));
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "release"));
}

// An update that had ended half-way is settled before the check, and the window and the log say so.
TEST_F(RunUpdateProcess, ASettledEarlierUpdateIsShownAndLoggedBeforeTheCheck) {
    fake_.takeResult = TakenInstallFolder{.hold = {}, .settled = "上次更新未完成，已恢复旧版本"};
    fake_.checkResult = std::nullopt;
    EXPECT_THAT(run(), ElementsAre(step("上次更新未完成，已恢复旧版本", 0), step("正在检查更新...", 0),
                                   info("当前已是最新版本。"), done()));
    EXPECT_THAT(fake_.logged, ElementsAre("上次更新未完成，已恢复旧版本"));
}

// Another updater holds the folder, or an earlier update can't be settled: nothing else happens.
TEST_F(RunUpdateProcess, AFolderThatCantBeTakenStopsBeforeTheCheck) {
    fake_.takeResult =
        fail("锁定安装目录失败 (另一个更新程序可能正在运行)", Error("另一个程序正在使用此文件"));
    EXPECT_THAT(run(),
                ElementsAre(error("锁定安装目录失败 (另一个更新程序可能正在运行): 另一个程序正在使用此文件"),
                            done()));
    EXPECT_THAT(fake_.calls, ElementsAre(take()));
    EXPECT_THAT(fake_.logged,
                ElementsAre("锁定安装目录失败 (另一个更新程序可能正在运行): 另一个程序正在使用此文件"));
}

// Undoing an earlier update swaps the assistant's files: the held assistant is ended before the undo and
// the settled release started after it, and this run ends there. Without an assistant to end, the update
// goes on; when the end fails, nothing is undone.
TEST_F(RunUpdateProcess, ASettleThatUndoesEndsTheAssistantFirst) {
    const std::string settled = "上次更新未完成，已恢复旧版本";
    struct Case {
        const char* name;
        std::int64_t pid;
        Status killResult;
        std::vector<updateMessage> messages;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"held assistant",
         77,
         {},
         {status("kill 77"), step(settled, 0), done()},
         {take(), "kill", "undo", "start", "release"}},
        {"its end fails",
         77,
         fail("断了"),
         {status("kill 77"),
          error("处理上次未完成的更新失败 (未做任何修改): 结束主程序进程失败 (PID: 77): 断了"), done()},
         {take(), "kill"}},
        {"no assistant",
         -1,
         {},
         {step(settled, 0), step("正在检查更新...", 0), info("当前已是最新版本。"), done()},
         {take(), "undo", "check", "release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        config_.MainPID = c.pid;
        fake_.settleUndoes = true;
        fake_.killResult = c.killResult;
        fake_.takeResult = TakenInstallFolder{.hold = {}, .settled = settled};
        fake_.checkResult = std::nullopt;
        EXPECT_THAT(run(), ElementsAreArray(c.messages));
        EXPECT_THAT(fake_.calls, ElementsAreArray(c.calls));
        if (c.pid > 0) {
            EXPECT_THAT(fake_.swapsBegun, ElementsAre(1U));  // before the kill
        }
    }
}

TEST_F(RunUpdateProcess, WithoutPidNothingIsEndedOrRestartedAfterAFailure) {
    config_.MainPID = -1;
    fake_.extractResult = fail("创建/打开解压文件失败 'x'");
    EXPECT_THAT(
        run(), ElementsAreArray(then(upToDownload(),
                                     {step("下载完成，正在校验更新文件...", 0), step("准备解压文件...", 0.2F),
                                      status("extract update.zip " + config_.InstallDir),
                                      error("解压更新失败: 创建/打开解压文件失败 'x'"), done()})));
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "extract", "release"));
}

// A failed download or a broken archive leaves the assistant running: it is never ended, nor started.
TEST_F(RunUpdateProcess, FailuresBeforeTheKillLeaveTheAssistantAlone) {
    struct Case {
        const char* name;
        Status FakeSteps::*step;
        std::vector<updateMessage> messages;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases{
        {"download",
         &FakeSteps::downloadResult,
         then(upToDownload(), {error("下载更新失败: 断了"), done()}),
         {take(), "check", "download", "release"}},
        {"prepare",
         &FakeSteps::prepareResult,
         then(upToDownload(),
              {step("下载完成，正在校验更新文件...", 0), error("校验更新文件失败: 断了"), done()}),
         {take(), "check", "download", "prepare", "release"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        fake_.*(c.step) = fail("断了");
        EXPECT_THAT(run(), ElementsAreArray(c.messages));
        EXPECT_THAT(fake_.calls, ElementsAreArray(c.calls));
        EXPECT_THAT(fake_.logged, IsEmpty());
        EXPECT_FALSE(std::filesystem::exists(tempDir_));
    }
}

TEST_F(RunUpdateProcess, KillFailureInsertsTheTextOnceAsItIs) {
    fake_.killResult = fail("taskkill 执行失败: 程序以退出码 128 结束, 输出: 100%d %v");
    EXPECT_THAT(run(), ElementsAreArray(then(
                           upToDownload(),
                           {step("下载完成，正在校验更新文件...", 0), status("kill 77"),
                            error("错误: 结束主程序进程失败 (PID: 77): taskkill 执行失败: 程序以退出码 128 "
                                  "结束, 输出: 100%d %v"),
                            done()})));
    // It may still run: nothing is started.
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "kill", "release"));
}

TEST_F(RunUpdateProcess, AnExtractionFailureAfterTheKillRestartsTheAssistant) {
    fake_.extractResult = fail("断了");
    EXPECT_THAT(run(), ElementsAreArray(then(upToExtraction(), {error("解压更新失败: 断了"), done()})));
    EXPECT_THAT(fake_.calls,
                ElementsAre(take(), "check", "download", "prepare", "kill", "extract", "start", "release"));
    EXPECT_THAT(fake_.startedPrograms, ElementsAre(programInDir()));
    EXPECT_THAT(fake_.logged, ElementsAre("已重新启动应用程序: " + program()));
    EXPECT_THAT(fake_.watchLimits, IsEmpty());  // the previous release is not watched
}

// When the assistant, once ended, can't be started again, the window says so with the cause and the
// program's path, not only the log.
TEST_F(RunUpdateProcess, ARestartThatFailsIsShownInTheWindow) {
    fake_.extractResult = fail("断了");
    fake_.starts.push_back(fail("启动程序失败", Error("系统找不到指定的文件。")));
    const auto messages = run();
    EXPECT_EQ(messages.at(messages.size() - 2),
              error("解压更新失败: 断了\n\n启动应用程序失败: 启动程序失败: 系统找不到指定的文件。 (" +
                    program() + ")\n请手动启动应用程序。"));
    EXPECT_THAT(fake_.logged, ElementsAre("重新启动应用程序失败 (" + program() +
                                          "): 启动程序失败: 系统找不到指定的文件。"));
}

TEST_F(RunUpdateProcess, FailedCleanUpIsOnlyAWarning) {
    fake_.cleanUpResult = fail("清理被取消", Error("操作已取消"));
    auto expected = upToExtraction();
    expected.push_back(step("解压完成，正在完成安装...", 0.9F));
    expected.push_back(status("警告: 清理失败 (清理被取消: 操作已取消)"));
    expected.push_back(step("正在启动应用程序...", 0.95F));
    expected.push_back(step("更新完成，程序即将退出...", 1.0F));
    expected.push_back(done());
    EXPECT_THAT(run(), ElementsAreArray(expected));
    EXPECT_FALSE(std::filesystem::exists(tempDir_));  // the finish removes what the clean-up left
}

// A new release that can't be started or ends at once is rolled back, and the previous one started.
TEST_F(RunUpdateProcess, NewReleaseThatFailsToStartIsRolledBack) {
    const std::vector<std::pair<Result<WatchOutcome>, std::string>> cases{
        {fail("启动程序 x 失败", Error("不是有效的 Win32 应用程序。 (193)")),
         "启动程序 x 失败: 不是有效的 Win32 应用程序。 (193)"},
        {WatchOutcome(3U), "程序以退出码 3 结束"},
    };
    for (const auto& [start, cause] : cases) {
        SCOPED_TRACE(cause);
        reset();
        fake_.starts.push_back(start);
        EXPECT_THAT(run(), ElementsAreArray(
                               then(upToStart(), {error("新版本启动失败，已恢复旧版本: " + cause), done()})));
        EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "kill", "extract",
                                             "clean", "start", "rollback", "start", "release"));
        EXPECT_THAT(fake_.startedPrograms, ElementsAre(programInDir(), programInDir()));
        EXPECT_THAT(fake_.logged, ElementsAre("已重新启动应用程序: " + program()));
    }
}

// A rollback that could not put everything back still starts the previous assistant when its program
// file is back in place; otherwise nothing is started and the window tells the user.
TEST_F(RunUpdateProcess, AfterAPartialRollbackThePreviousAssistantStartsWhenItsProgramIsBack) {
    fake_.starts.push_back(WatchOutcome(0xC0000135U));
    fake_.rollbackResult = fail("恢复文件失败");
    EXPECT_THAT(run(),
                ElementsAreArray(then(upToStart(), {error("新版本启动失败 (程序以退出码 0xC0000135 结束)，"
                                                          "恢复旧版本失败: 恢复文件失败"),
                                                    done()})));
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "kill", "extract", "clean",
                                         "start", "rollback", "start", "release"));

    reset();
    fake_.starts.push_back(WatchOutcome(0xC0000135U));
    fake_.rollbackResult = fail("恢复 'qorvel-office-app.exe' 失败");
    fake_.identities = {fileWithId(7), fileWithId(8)};  // the new program stayed
    const auto messages = run();
    EXPECT_EQ(
        messages.at(messages.size() - 2),
        error("新版本启动失败 (程序以退出码 0xC0000135 结束)，恢复旧版本失败: 恢复 'qorvel-office-app.exe' "
              "失败\n\n旧版本的主程序未能恢复 (" +
              program() + ")，请重新安装应用程序。"));
    EXPECT_THAT(lastCalls(2), ElementsAre("rollback", "release"));
}

TEST_F(RunUpdateProcess, StartsThatCountAsSuccess) {
    const std::vector<std::pair<const char*, WatchOutcome>> cases{
        {"exit 0", WatchOutcome(0U)},
        {"still running", WatchOutcome(std::nullopt)},
        {"not watchable", WatchOutcome(std::unexpected(Error("等待程序结束失败")))},
    };
    for (const auto& [name, outcome] : cases) {
        SCOPED_TRACE(name);
        reset();
        fake_.starts.push_back(outcome);
        fake_.dropResult = fail("备份删不掉");
        const auto messages = run();
        EXPECT_EQ(messages.at(messages.size() - 2), step("更新完成，程序即将退出...", 1.0F));
        EXPECT_THAT(lastCalls(3), ElementsAre("commit", "drop", "release"));
        EXPECT_EQ(fake_.logged.back(), "删除旧版本备份失败: 备份删不掉");
    }
}

// Each step fails, or the window goes away during it and it fails all the same, or the window goes away
// during it and it ends well. A failure ends the same whether the window went or not: before the kill the
// assistant is left alone, after it the previous one is started again. A step that ends well after the
// stop is followed by the next one, given the fired cancellation, which gives up; the new release's start
// and watch take none, so the watch runs its full time and the release is committed only after it. The
// folder is released last.
TEST_F(RunUpdateProcess, CancellationAtEachStep) {
    // How a run ends: its last messages (everything before them is the complete update's), its calls, its
    // log and how many watches there were.
    struct Ending {
        std::vector<updateMessage> last;
        std::vector<std::string> calls;
        std::vector<std::string> logged{};
        std::size_t watches = 0;
    };
    struct Case {
        const char* step;
        std::function<void(FakeSteps&)> breakIt;
        Ending failed;
        Ending stoppedButSucceeded;
    };
    const std::string stopped = FakeSteps::gaveUp().text();
    const std::string restarted = "已重新启动应用程序: " + program();
    const std::vector<std::string> callsToKill{take(), "check", "download", "prepare", "kill"};
    const std::vector<std::string> callsToStart{take(), "check",   "download", "prepare",
                                                "kill", "extract", "clean",    "start"};
    const std::vector<std::string> all{take(),  "check", "download", "prepare", "kill",   "extract",
                                       "clean", "start", "commit",   "drop",    "release"};
    const auto plus = [](std::vector<std::string> first, std::initializer_list<std::string> more) {
        first.insert(first.end(), more);
        return first;
    };
    const Ending completed{{step("更新完成，程序即将退出...", 1.0F), done()}, all, {}, 1};
    const Ending rolledBack{{error("新版本启动失败，已恢复旧版本: 断了"), done()},
                            plus(callsToStart, {"rollback", "start", "release"}),
                            {restarted}};
    const std::vector<Case> cases{
        {"check",
         [](FakeSteps& f) { f.checkResult = fail("断了"); },
         {{error("检查更新失败: 断了"), done()}, {take(), "check", "release"}},
         {{error("下载更新失败: " + stopped), done()}, {take(), "check", "download", "release"}}},
        {"download",
         [](FakeSteps& f) { f.downloadResult = fail("断了"); },
         {{error("下载更新失败: 断了"), done()}, {take(), "check", "download", "release"}},
         {{error("校验更新文件失败: " + stopped), done()},
          {take(), "check", "download", "prepare", "release"}}},
        {"prepare",
         [](FakeSteps& f) { f.prepareResult = fail("断了"); },
         {{error("校验更新文件失败: 断了"), done()}, {take(), "check", "download", "prepare", "release"}},
         {{error("错误: 结束主程序进程失败 (PID: 77): " + stopped), done()}, plus(callsToKill, {"release"})}},
        {"kill",
         [](FakeSteps& f) { f.killResult = fail("断了"); },
         {{error("错误: 结束主程序进程失败 (PID: 77): 断了"), done()}, plus(callsToKill, {"release"})},
         {{error("解压更新失败: " + stopped), done()},
          plus(callsToKill, {"extract", "start", "release"}),
          {restarted}}},
        {"extract",
         [](FakeSteps& f) { f.extractResult = fail("断了"); },
         {{error("解压更新失败: 断了"), done()},
          plus(callsToKill, {"extract", "start", "release"}),
          {restarted}},
         {{status("警告: 清理失败 (" + stopped + ")"), step("正在启动应用程序...", 0.95F),
           step("更新完成，程序即将退出...", 1.0F), done()},
          all,
          {},
          1}},
        {"clean",
         [](FakeSteps& f) { f.cleanUpResult = fail("断了"); },
         {{status("警告: 清理失败 (断了)"), step("正在启动应用程序...", 0.95F),
           step("更新完成，程序即将退出...", 1.0F), done()},
          all,
          {},
          1},
         completed},
        {"start", [](FakeSteps& f) { f.starts.push_back(fail("断了")); }, rolledBack, completed},
        {"watch",
         [](FakeSteps& f) { f.starts.push_back(WatchOutcome(3U)); },
         {{error("新版本启动失败，已恢复旧版本: 程序以退出码 3 结束"), done()},
          plus(callsToStart, {"rollback", "start", "release"}),
          {restarted},
          1},
         completed},
        // Not recorded healthy, the release would be rolled back by the next run: it goes now, after its
        // assistant, and the window never says the update is done.
        {"commit",
         [](FakeSteps& f) { f.commitResult = fail("断了"); },
         {{error("记录新版本失败，已恢复旧版本: 断了"), done()},
          plus(callsToStart, {"commit", "end new", "rollback", "start", "release"}),
          {restarted},
          1},
         completed},
        {"drop",
         [](FakeSteps& f) { f.dropResult = fail("断了"); },
         {completed.last, all, {"删除旧版本备份失败: 断了"}, 1},
         completed},
    };
    const auto happy = then(upToStart(), {step("更新完成，程序即将退出...", 1.0F), done()});
    for (const auto& c : cases) {
        for (const auto& [column, stops, fails] : {std::tuple{"fails", false, true},
                                                   {"stop, then it fails", true, true},
                                                   {"stop, then it succeeds", true, false}}) {
            SCOPED_TRACE(std::string(c.step) + ": " + column);
            reset();
            if (stops) {
                fake_.stopDuring = c.step;
            }
            if (fails) {
                c.breakIt(fake_);
            }
            const Ending& expected = fails ? c.failed : c.stoppedButSucceeded;
            const auto messages = run();
            ASSERT_GE(messages.size(), expected.last.size());
            const std::size_t before = messages.size() - expected.last.size();
            ASSERT_LE(before, happy.size());
            std::vector<updateMessage> whole(happy.begin(),
                                             happy.begin() + static_cast<std::ptrdiff_t>(before));
            whole.insert(whole.end(), expected.last.begin(), expected.last.end());
            EXPECT_THAT(messages, ElementsAreArray(whole));
            EXPECT_EQ(cancel_.stop_requested(), stops);
            EXPECT_THAT(fake_.calls, ElementsAreArray(expected.calls));
            EXPECT_THAT(fake_.logged, ElementsAreArray(expected.logged));
            EXPECT_THAT(fake_.watchLimits, SizeIs(expected.watches));
            EXPECT_THAT(fake_.watchLimits, ::testing::Each(10s));
            EXPECT_FALSE(std::filesystem::exists(tempDir_));
        }
    }
}

// Where the file system gives no ids, the assistant is still known by its path.
TEST_F(RunUpdateProcess, TheAssistantOnAFileSystemWithoutIdsIsKnownByItsPath) {
    fake_.identities = {platform::FileIdentity{}};
    fake_.otherIdentity = platform::FileIdentity{};
    run();
    EXPECT_THAT(fake_.calls, Contains("kill"));
    EXPECT_TRUE(fake_.logged.empty());
}

// The id given by --pid names no process of the installed assistant, or none any more, by the time the
// kill would come: nothing is ended, the update goes on as one without a process, and the log says why.
TEST_F(RunUpdateProcess, AProcessThatIsNotTheAssistantIsNeverEnded) {
    struct Case {
        const char* name;
        std::function<void(FakeSteps&)> arrange;
        std::string why;
    };
    const std::string word = "C:/Program Files/Office/WINWORD.EXE";
    const std::vector<Case> cases{
        {"exited before the start",
         [](FakeSteps& f) { f.holdResult = fail("没有 PID 为 77 的进程", ErrorCode::notFound); },
         "没有 PID 为 77 的进程"},
        {"ended, its id still held", [](FakeSteps& f) { f.process.ended = true; }, "进程已结束"},
        {"the id went to another program", [&word](FakeSteps& f) { f.process.image = word; },
         "进程运行的是 " + word + "，不是 " + program()},
        {"a program whose file can't be told apart",
         [&word](FakeSteps& f) {
             f.process.image = word;
             f.otherIdentity = std::nullopt;
         },
         "进程运行的是 " + word + "，不是 " + program()},
        {"image unreadable",
         [](FakeSteps& f) { f.process.imageResult = fail("读取进程的程序路径失败", Error("拒绝访问。")); },
         "读取进程的程序路径失败: 拒绝访问。"},
        {"the user quit the assistant during the download",
         [](FakeSteps& f) { f.process.quitsDuringDownload = true; }, "进程已结束"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        c.arrange(fake_);
        EXPECT_THAT(run(), ElementsAreArray(then(
                               upToDownload(),
                               {step("下载完成，正在校验更新文件...", 0), step("准备解压文件...", 0.2F),
                                status("extract update.zip " + config_.InstallDir),
                                step("解压完成，正在完成安装...", 0.9F), step("正在启动应用程序...", 0.95F),
                                step("更新完成，程序即将退出...", 1.0F), done()})));
        EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "extract", "clean",
                                             "start", "commit", "drop", "release"));
        EXPECT_THAT(fake_.logged, ElementsAre("不结束进程 (PID: 77): " + c.why));
        for (const auto& [limit, calls] : fake_.process.waits) {
            EXPECT_EQ(limit, 0ms);  // only asked whether it had ended
        }
    }

    // Nor on a file system without ids, where the paths decide.
    reset();
    fake_.identities = {platform::FileIdentity{}};
    fake_.otherIdentity = platform::FileIdentity{};
    fake_.process.image = word;
    run();
    EXPECT_THAT(fake_.calls, ::testing::Not(Contains("kill")));
    EXPECT_THAT(fake_.logged,
                ElementsAre("不结束进程 (PID: 77): 进程运行的是 " + word + "，不是 " + program()));

    // Nor is another program's process started again after a failure.
    reset();
    fake_.process.image = word;
    fake_.extractResult = fail("断了");
    EXPECT_EQ(run().back(), done());
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "extract", "release"));
}

// After taskkill the files are swapped as soon as the held process is gone, within a bound.
TEST_F(RunUpdateProcess, TheKillWaitsForTheHeldProcessToBeGone) {
    run();
    ASSERT_FALSE(fake_.process.waits.empty());
    const auto [limit, callsBefore] = fake_.process.waits.back();
    EXPECT_EQ(limit, 10s);
    EXPECT_EQ(fake_.calls.at(callsBefore - 1), "kill");
    EXPECT_EQ(fake_.calls.at(callsBefore), "extract");
    EXPECT_THAT(fake_.logged, IsEmpty());

    // Still there after the bound: the swap goes on (a file still held fails it and it is rolled back).
    reset();
    fake_.process.endsOnKill = false;
    const auto messages = run();
    EXPECT_EQ(messages.at(messages.size() - 2), step("更新完成，程序即将退出...", 1.0F));
    EXPECT_THAT(fake_.logged, ElementsAre("主程序进程 (PID: 77) 在 10 秒内未结束"));
}

// The window closes while the new release is watched: the watch runs its full time all the same, and the
// release is committed only after it, or rolled back when it failed within it.
TEST_F(RunUpdateProcess, StopDuringTheWatchNeitherCutsItNorCommitsEarly) {
    fake_.stopDuring = "watch";
    fake_.starts.push_back(WatchOutcome(3U));
    const auto messages = run();
    EXPECT_EQ(messages.at(messages.size() - 2), error("新版本启动失败，已恢复旧版本: 程序以退出码 3 结束"));
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "kill", "extract", "clean",
                                         "start", "rollback", "start", "release"));

    reset();
    fake_.stopDuring = "watch";
    run();
    EXPECT_THAT(fake_.watchLimits, ElementsAre(10s));
    ASSERT_THAT(fake_.watchesBegun, SizeIs(1));
    EXPECT_THAT(lastCalls(3), ElementsAre("commit", "drop", "release"));
    EXPECT_EQ(fake_.watchesBegun[0], fake_.calls.size() - 3);  // nothing came between the watch and it
}

// The window is told to wait for the worker from before the kill on; when the updater is already ending
// without the worker, nothing is ended or written.
TEST_F(RunUpdateProcess, TheSwapBeginsBeforeTheKillAndNotAfterTheUpdaterGaveUp) {
    run();
    EXPECT_THAT(fake_.swapsBegun, ElementsAre(4U));  // after take, check, download, prepare

    reset();
    config_.MainPID = -1;
    run();
    EXPECT_THAT(fake_.swapsBegun, ElementsAre(4U));  // the extraction alone needs it too

    reset();
    config_.MainPID = 77;
    fake_.swapAllowed = false;
    EXPECT_EQ(run().back(), done());
    EXPECT_THAT(fake_.calls, ElementsAre(take(), "check", "download", "prepare", "release"));
}

}  // namespace
}  // namespace qorvel::updater
