// updater.exe as a whole, against a stand-in update service on loopback and a stand-in assistant that
// the updater really ends with taskkill and starts again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <iostream>
#include <ranges>
#include <regex>
#include <string_view>
#include <thread>

#include "common/path_text.h"
#include "http/loopback_server.h"
#include "platform/process.h"
#include "platform/win32/handle.h"
#include "support/build_output.h"
#include "support/read_file.h"
#include "support/temp_folder.h"
#include "updater/extract/folder_snapshot.h"
#include "updater/window/run_gui.h"

namespace qorvel::updater {
namespace {

using qorvel::testing::readFile;

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

std::vector<std::string> linesOf(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

bool running(DWORD pid) {
    win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    return process && WaitForSingleObject(process.get(), 0) == WAIT_TIMEOUT;
}

// Waits until `seen` holds, for `limit` at most. It looks every few milliseconds: under Wine each look is
// a round trip to the server that the updater's own file calls wait for too.
bool waitUntil(const std::function<bool()>& seen, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!seen()) {
        if (std::chrono::steady_clock::now() > until) {
            return false;
        }
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// How many records of a kind the update journal holds: a kind letter starts each record's line, the
// format's name the first line.
std::size_t journalRecords(const std::filesystem::path& journal, char kind) {
    const auto lines = linesOf(journal);
    return static_cast<std::size_t>(std::ranges::count_if(
        lines | std::views::drop(1), [kind](const std::string& line) { return line.starts_with(kind); }));
}

void end(DWORD pid) {
    win32::UniqueHandle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid));
    if (process) {
        TerminateProcess(process.get(), 0);
        WaitForSingleObject(process.get(), 5000);
    }
}

std::string releaseAnswer(const std::string& version) {
    const std::string body = R"({"code":200,"message":"ok","data":{"version":")" + version +
                             R"(","download_url":"http://127.0.0.1:)" + std::to_string(QORVEL_SERVICE_PORT) +
                             R"(/release.zip","release_date":"2026-12-01","changelog":""}})";
    return http::testing::answer("200 OK", {{"Content-Type", "application/json"}}, body);
}

class UpdaterProgram : public ::testing::Test {
protected:
    UpdaterProgram() {
        // A folder that the command interpreter would misread: the assistant is started without it.
        install_ = temp_.path() / pathFromUtf8("安装 & 100% co");
        work_ = temp_.path() / "work";
        std::filesystem::create_directories(install_);
        std::filesystem::create_directories(work_);
        std::filesystem::copy_file(qorvel::testing::buildOutput(QORVEL_STANDIN_EXE),
                                   install_ / "qorvel-office-app.exe");
    }

    ~UpdaterProgram() override {
        for (const DWORD pid : startedPids()) {
            end(pid);
        }
        for (const DWORD pid : otherPrograms_) {
            end(pid);
        }
    }

    // The update service offers `version`, with a release archive (or a 404 in its place). While
    // `archiveHeld_` is set, the archive's answer waits.
    void serve(std::string version, const char* release = QORVEL_RELEASE_ZIP, bool archiveMissing = false) {
        std::string archive = http::testing::answer("404 Not Found", {}, "没有这个文件");
        if (!archiveMissing) {
            const http::Headers headers{{"Content-Type", "application/zip"}};
            archive =
                http::testing::answer("200 OK", headers, readFile(qorvel::testing::buildOutput(release)));
        }
        service_.reset();  // the port is the one the updater was built with
        service_ = std::make_unique<http::testing::LoopbackServer>(
            [this, answer = releaseAnswer(version), archive](http::testing::ServerConnection& connection) {
                const bool forArchive = connection.request().target() == "/release.zip";
                while (forArchive && archiveHeld_ && !connection.waitForStop(50ms)) {
                }
                connection.send(forArchive ? archive : answer);
            },
            QORVEL_SERVICE_PORT);
    }

    [[nodiscard]] std::filesystem::path backup() const { return install_ / ".qorvel-update-backup"; }
    [[nodiscard]] std::filesystem::path journal() const { return backup() / "journal"; }

    // The file that only the release archive brings.
    [[nodiscard]] bool releaseInstalled() const { return std::filesystem::exists(install_ / "release.txt"); }

    // Starts the stand-in as the user's running assistant and gives its process id.
    DWORD startAssistant(const std::string& mode, const char* program = "qorvel-office-app.exe") {
        auto started = platform::startProgram(
            {.program = install_ / program, .args = {mode}, .workingDirectory = install_});
        EXPECT_TRUE(started) << started.error().text();
        assistant_ = std::move(*started);
        return startedPids(1).at(0);
    }

    // Starts a program that is not the assistant, as Word would be that got the assistant's former id:
    // the stand-in under another name in a folder of its own. Gives its process id.
    DWORD startOtherProgram() {
        const auto folder = temp_.path() / "Office";
        std::filesystem::create_directories(folder);
        std::filesystem::copy_file(qorvel::testing::buildOutput(QORVEL_STANDIN_EXE), folder / "WINWORD.EXE",
                                   std::filesystem::copy_options::overwrite_existing);
        auto started = platform::startProgram(
            {.program = folder / "WINWORD.EXE", .args = {"wait"}, .workingDirectory = folder});
        EXPECT_TRUE(started) << started.error().text();
        for (int i = 0; i < 100 && linesOf(folder / "standin.log").empty(); ++i) {
            std::this_thread::sleep_for(50ms);
        }
        const auto lines = linesOf(folder / "standin.log");
        EXPECT_THAT(lines, SizeIs(1));
        const auto pid = static_cast<DWORD>(std::stoul(lines.at(0).substr(std::string("started ").size())));
        otherPrograms_.push_back(pid);
        return pid;
    }

    // The process ids of the stand-in's starts so far, once there are `expected` of them (or after 5 s):
    // a started program writes its line a moment later.
    [[nodiscard]] std::vector<DWORD> startedPids(std::size_t expected = 0) const {
        for (int i = 0; i < 100 && linesOf(install_ / "standin.log").size() < expected; ++i) {
            std::this_thread::sleep_for(50ms);
        }
        std::vector<DWORD> pids;
        for (const auto& line : linesOf(install_ / "standin.log")) {
            pids.push_back(static_cast<DWORD>(std::stoul(line.substr(std::string("started ").size()))));
        }
        return pids;
    }

    // What the restarted stand-in does.
    void restartedAssistantWill(const std::string& mode) const {
        std::ofstream(install_ / "standin-mode.txt") << mode << "\n";
    }

    [[nodiscard]] std::vector<std::string> assistantOptions(DWORD pid, int appId) const {
        return {"--pid=" + std::to_string(pid), "--exe=\"qorvel-office-app.exe\"",
                "--dir=\"" + utf8Text(install_) + "\"", "--app_id=" + std::to_string(appId),
                "--version=v0.1.3"};
    }

    platform::RunResult runUpdater(std::vector<std::string> args) const {
        return runUpdaterIn(work_, std::move(args));
    }

    static platform::RunResult runUpdaterIn(const std::filesystem::path& work,
                                            std::vector<std::string> args) {
        return platform::runConsoleTool(
            {.program = utf8Text(qorvel::testing::buildOutput(QORVEL_UPDATER_EXE)),
             .args = std::move(args),
             .timeLimit = 90s,
             .workingDirectory = utf8Text(work)});
    }

    // The options without a running assistant: nothing is ended or started again.
    [[nodiscard]] std::vector<std::string> optionsWithoutAssistant(int appId) const {
        return {"--exe=\"qorvel-office-app.exe\"", "--dir=\"" + utf8Text(install_) + "\"",
                "--app_id=" + std::to_string(appId), "--version=v0.1.3"};
    }

    [[nodiscard]] bool archiveRequested() const {
        const auto requests = service_->requests();
        return std::ranges::any_of(requests,
                                   [](const auto& request) { return request.target() == "/release.zip"; });
    }

    // The install folder without what the stand-in assistant writes there.
    [[nodiscard]] qorvel::testing::FolderSnapshot installedFiles() const {
        auto files = qorvel::testing::snapshot(install_);
        files.erase("standin.log");
        return files;
    }

    // The updater's log without the window's status lines, which statusLines() gives without time stamps.
    [[nodiscard]] std::vector<std::string> logLines() const { return logPart(false); }
    [[nodiscard]] std::vector<std::string> statusLines() const { return logPart(true); }

    [[nodiscard]] std::string program() const { return utf8Text(install_ / "qorvel-office-app.exe"); }

    // The stand-in is not signed, as a development build isn't: the updater takes an unsigned release then.
    [[nodiscard]] std::string unsignedAssistant() const {
        return "正在运行的程序没有数字签名 (开发版本)，不校验更新文件的签名: " + program();
    }

    [[nodiscard]] std::vector<std::string> logPart(bool statuses) const {
        constexpr std::string_view marker = "状态: ";
        std::vector<std::string> part;
        for (const auto& line : linesOf(work_ / "app_updater.log")) {
            const auto at = line.find(marker);
            if (at == std::string::npos && !statuses) {
                part.push_back(line);
            } else if (at != std::string::npos && statuses) {
                part.push_back(line.substr(at + marker.size()));
            }
        }
        return part;
    }

    // The download folders that runs for `appId` left in the system's temporary folder.
    static std::vector<std::filesystem::path> tempFolders(int appId) {
        const std::string prefix = std::to_string(appId) + "_update_";
        std::vector<std::filesystem::path> folders;
        for (const auto& entry :
             std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
            if (utf8Text(entry.path().filename()).starts_with(prefix)) {
                folders.push_back(entry.path());
            }
        }
        return folders;
    }
    static bool tempFolderLeft(int appId) { return !tempFolders(appId).empty(); }

    qorvel::testing::TempFolder temp_{"updater-program"};
    std::filesystem::path install_;
    std::filesystem::path work_;
    std::atomic<bool> archiveHeld_{false};
    std::unique_ptr<http::testing::LoopbackServer> service_;
    std::unique_ptr<platform::StartedProcess> assistant_;
    std::vector<DWORD> otherPrograms_;
};

// The message with its time stamp: "2026/12/16 18:30:05 message".
MATCHER_P(LogLine, message, "") {
    static const std::regex stamp(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
    const std::string text = arg;
    return text.size() > 20 && std::regex_match(text.substr(0, 20), stamp) && text.substr(20) == message;
}

TEST_F(UpdaterProgram, CommandLineEndings) {
    serve("v0.2.0");
    const auto badPid = runUpdater({"--pid=abc"});
    EXPECT_EQ(badPid.exitCode, 2U);
    EXPECT_THAT(badPid.output, HasSubstr("选项 -pid 的值 \"abc\" 无效"));
    EXPECT_THAT(badPid.output, HasSubstr("主程序 PID (默认值 -1)"));

    const auto help = runUpdater({"-h"});
    EXPECT_EQ(help.exitCode, 0U);
    EXPECT_THAT(help.output, HasSubstr("用法: updater"));

    const auto noDir = runUpdater({"--dir=\"\"", "--app_id=4240"});
    EXPECT_EQ(noDir.exitCode, 1U);
    EXPECT_THAT(noDir.output,
                HasSubstr("Error: 初始化失败: 配置不完整: URL=http://127.0.0.1:" +
                          std::to_string(QORVEL_SERVICE_PORT) +
                          "/api/apps/update?app_id=4240, InstallDir=, Executable=app_4240.exe"));

    EXPECT_THAT(service_->requests(), IsEmpty());
    EXPECT_THAT(logLines(), IsEmpty());
}

TEST_F(UpdaterProgram, CurrentReleaseLeavesTheAssistantAlone) {
    serve("v0.1.3");
    const DWORD pid = startAssistant("wait");
    const auto result = runUpdater(assistantOptions(pid, 4241));
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    ASSERT_THAT(service_->requests(), SizeIs(1));
    EXPECT_EQ(service_->requests()[0].target(), "/api/apps/update?app_id=4241");
    EXPECT_THAT(logLines(), ElementsAre(LogLine("开始检查更新")));
    EXPECT_THAT(statusLines(), ElementsAre("正在检查更新...", "当前已是最新版本。"));
    EXPECT_TRUE(running(pid));
    EXPECT_FALSE(tempFolderLeft(4241));
}

TEST_F(UpdaterProgram, UpdateEndsTheAssistantWithTaskkillAndStartsItAgain) {
    serve("v0.2.0");
    const DWORD pid = startAssistant("wait");
    restartedAssistantWill("wait");
    const auto start = std::chrono::steady_clock::now();
    const auto result = runUpdater(assistantOptions(pid, 4242));
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_GE(std::chrono::steady_clock::now() - start, 10s);  // the new assistant was watched that long
    const auto ended = assistant_->waitForExit(5s, {});
    EXPECT_TRUE(ended && *ended) << "the assistant still runs";
    const auto pids = startedPids(2);
    ASSERT_THAT(pids, SizeIs(2));
    EXPECT_TRUE(running(pids[1]));
    EXPECT_TRUE(releaseInstalled());
    EXPECT_FALSE(std::filesystem::exists(install_ / ".qorvel-update-backup"));  // committed
    EXPECT_FALSE(tempFolderLeft(4242));
    EXPECT_THAT(logLines(), ElementsAre(LogLine("开始检查更新"), LogLine(unsignedAssistant())));
}

TEST_F(UpdaterProgram, NewReleaseThatFailsAtOnceBringsBackThePreviousOne) {
    serve("v0.2.0");
    const DWORD pid = startAssistant("wait");
    restartedAssistantWill("exit 3");
    const auto result = runUpdater(assistantOptions(pid, 4243));
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_FALSE(running(pid));
    EXPECT_THAT(startedPids(3), SizeIs(3));  // the first, the new release, the previous one again
    EXPECT_FALSE(releaseInstalled());
    EXPECT_THAT(logLines(), ElementsAre(LogLine("开始检查更新"), LogLine(unsignedAssistant()),
                                        LogLine("已重新启动应用程序: " + program())));
    ASSERT_THAT(statusLines(), Not(IsEmpty()));
    EXPECT_EQ(statusLines().back(), "新版本启动失败，已恢复旧版本: 程序以退出码 3 结束");
}

// The download comes before the assistant is ended: when it fails, the assistant has run all along.
TEST_F(UpdaterProgram, FailedDownloadLeavesTheAssistantRunning) {
    serve("v0.2.0", QORVEL_RELEASE_ZIP, true);
    const DWORD pid = startAssistant("wait");
    const auto result = runUpdater(assistantOptions(pid, 4245));
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_TRUE(running(pid));
    EXPECT_THAT(startedPids(), SizeIs(1));
    EXPECT_FALSE(releaseInstalled());
    EXPECT_THAT(logLines(), ElementsAre(LogLine("开始检查更新")));
    ASSERT_THAT(statusLines(), Not(IsEmpty()));
    EXPECT_THAT(statusLines().back(), HasSubstr("下载更新失败: 下载服务器返回错误状态码: 404"));
    EXPECT_FALSE(tempFolderLeft(4245));
}

// A second updater on the folder of a running update fails at once: no request, no kill, no file.
TEST_F(UpdaterProgram, ASecondUpdaterOnTheSameFolderTouchesNothing) {
    serve("v0.2.0");
    archiveHeld_ = true;
    const DWORD pid = startAssistant("wait");
    restartedAssistantWill("wait");
    auto first = std::async(std::launch::async, [&] { return runUpdater(assistantOptions(pid, 4246)); });
    for (int i = 0; i < 400 && !archiveRequested(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(archiveRequested());
    const auto files = installedFiles();
    const auto requests = service_->requests().size();

    const std::filesystem::path secondWork = temp_.path() / "second";
    std::filesystem::create_directories(secondWork);
    const auto second = runUpdaterIn(secondWork, assistantOptions(pid, 4247));
    EXPECT_EQ(second.exitCode, 0U) << second.output;
    EXPECT_THAT(readFile(secondWork / "app_updater.log"),
                HasSubstr("状态: 锁定安装目录失败 (另一个更新程序可能正在运行): "));
    EXPECT_EQ(installedFiles(), files);
    EXPECT_EQ(service_->requests().size(), requests);
    EXPECT_TRUE(running(pid));

    archiveHeld_ = false;
    const auto result = first.get();
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_TRUE(releaseInstalled());
}

// A second updater while the first watches the new assistant, the journal and the backup of the previous
// release on the disk: a second run that settled them now would undo an update in progress. It touches
// nothing and says so, and the first finishes its update.
TEST_F(UpdaterProgram, ASecondUpdaterDuringTheWatchLeavesTheBackupWhole) {
    serve("v0.2.0");
    const DWORD pid = startAssistant("wait");
    restartedAssistantWill("wait");
    auto first = std::async(std::launch::async, [&] { return runUpdater(assistantOptions(pid, 4255)); });
    ASSERT_TRUE(waitUntil(
        [&] {
            return linesOf(install_ / "standin.log").size() == 2 && journalRecords(journal(), 'C') == 1 &&
                   std::filesystem::exists(backup() / "files" / "qorvel-office-app.exe");
        },
        60s))
        << "the new assistant's watch was not seen";
    const DWORD newAssistant = startedPids(2).at(1);
    const auto backupBefore = qorvel::testing::snapshot(backup());
    const auto files = installedFiles();
    const auto requests = service_->requests().size();

    const std::filesystem::path secondWork = temp_.path() / "second";
    std::filesystem::create_directories(secondWork);
    auto second = std::async(std::launch::async,
                             [&] { return runUpdaterIn(secondWork, assistantOptions(newAssistant, 4256)); });
    constexpr std::string_view refused = "状态: 锁定安装目录失败 (另一个更新程序可能正在运行): ";
    ASSERT_TRUE(waitUntil([&] { return readFile(secondWork / "app_updater.log").contains(refused); }, 30s));
    // The first has not committed yet: the second met the backup.
    EXPECT_EQ(journalRecords(journal(), 'H'), 0U);
    EXPECT_EQ(qorvel::testing::snapshot(backup()), backupBefore);
    EXPECT_EQ(installedFiles(), files);

    const auto secondResult = second.get();
    EXPECT_EQ(secondResult.exitCode, 0U) << secondResult.output;
    EXPECT_EQ(service_->requests().size(), requests);
    EXPECT_TRUE(running(newAssistant));

    const auto result = first.get();
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_TRUE(releaseInstalled());
    EXPECT_FALSE(std::filesystem::exists(backup()));  // committed
    EXPECT_THAT(startedPids(), ElementsAre(pid, newAssistant));
    EXPECT_TRUE(running(newAssistant));
    ASSERT_THAT(statusLines(), Not(IsEmpty()));
    EXPECT_EQ(statusLines().back(), "更新完成，程序即将退出...");
}

// The user's assistant was ended and can't be started again: the window says so, with the cause.
TEST_F(UpdaterProgram, AnAssistantThatCantBeStartedAgainIsShownInTheWindow) {
    serve("v0.2.0");
    std::ofstream(install_ / "release.txt") << "old\n";
    // Held open without sharing its deletion: the update can't move it aside, and fails after the kill.
    const win32::UniqueHandle held(CreateFileW((install_ / "release.txt").c_str(), GENERIC_READ,
                                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                               nullptr));
    ASSERT_TRUE(held);
    // The updater ends the assistant only when it runs the program named by --exe; once the updater has
    // made sure of that, the program file goes (renamed, as a running program can be), so nothing is
    // there to start again.
    std::filesystem::copy_file(install_ / "qorvel-office-app.exe", install_ / "missing.exe");
    const DWORD pid = startAssistant("wait", "missing.exe");
    auto options = assistantOptions(pid, 4248);
    options[1] = "--exe=\"missing.exe\"";
    archiveHeld_ = true;
    auto updater = std::async(std::launch::async, [&] { return runUpdater(options); });
    for (int i = 0; i < 400 && !archiveRequested(); ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(archiveRequested());
    std::filesystem::rename(install_ / "missing.exe", install_ / "renamed.exe");
    archiveHeld_ = false;
    const auto result = updater.get();
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_FALSE(running(pid));
    EXPECT_THAT(startedPids(), SizeIs(1));
    const std::string log = readFile(work_ / "app_updater.log");
    EXPECT_THAT(
        log, HasSubstr("\n\n启动应用程序失败: 启动程序 " + utf8Text(install_ / "missing.exe") + " 失败: "));
    EXPECT_THAT(log, HasSubstr("\n请手动启动应用程序。"));
}

// The updater is killed, as abruptly as a power cut is to it, at once when a point of its update is seen on
// the disk. The next run settles the folder before anything else: the previous release whole, never a mix,
// the user's file kept, no backup left, and its assistant runs. A run that then finds the release installs
// it whole.
TEST_F(UpdaterProgram, AnUpdateKilledDuringItsExtractionIsSettledByTheNextRun) {
    const auto dataFile = [this](int i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.bin", i);
        return install_ / "data" / name;
    };
    const auto hasNewFile = [&](int i) {
        char head[32];
        std::snprintf(head, sizeof head, "v0.2.0 file %03d\n", i);
        return readFile(dataFile(i)).starts_with(head);
    };
    const auto installPrevious = [&] {
        std::filesystem::remove_all(install_);
        std::filesystem::create_directories(install_ / "data");
        std::filesystem::copy_file(qorvel::testing::buildOutput(QORVEL_STANDIN_EXE),
                                   install_ / "qorvel-office-app.exe");
        for (int i = 0; i < 300; ++i) {
            std::ofstream(dataFile(i), std::ios::binary) << "v0.1.3 file " << i;
        }
        std::ofstream(install_ / "user.db") << "the user's data";
        std::filesystem::remove(work_ / "app_updater.log");
    };
    const auto newReleaseWhole = [&] {
        for (int i = 0; i < 300; ++i) {
            if (!hasNewFile(i)) {
                return false;
            }
        }
        return releaseInstalled() && readFile(install_ / "user.db") == "the user's data";
    };
    // The release's files are written in batches of 256, the assistant's program first: the points lie in
    // the first batch, the second, after the last file and during the new assistant's watch.
    struct Case {
        const char* point;
        std::function<bool()> seen;
    };
    const std::vector<Case> cases{
        {"the backup holds the previous assistant",
         [&] { return std::filesystem::exists(backup() / "files" / "qorvel-office-app.exe"); }},
        {"a file of the first batch written", [&] { return hasNewFile(120); }},
        {"a file of the second batch written", [&] { return hasNewFile(280); }},
        {"the journal's complete record", [&] { return journalRecords(journal(), 'C') == 1; }},
        {"the new assistant started", [&] { return !linesOf(install_ / "standin.log").empty(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        installPrevious();
        const auto previous = installedFiles();
        serve("v0.2.0", QORVEL_BIG_RELEASE_ZIP);
        std::wstring commandLine = L"updater.exe";
        for (const auto& option : optionsWithoutAssistant(4249)) {
            commandLine += L" " + pathFromUtf8(option).wstring();
        }
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        PROCESS_INFORMATION started{};
        ASSERT_NE(CreateProcessW(qorvel::testing::buildOutput(QORVEL_UPDATER_EXE).c_str(), commandLine.data(),
                                 nullptr, nullptr, FALSE, 0, nullptr, work_.c_str(), &startup, &started),
                  0);
        const win32::UniqueHandle updater(started.hProcess);
        const win32::UniqueHandle thread(started.hThread);
        const auto startedAt = std::chrono::steady_clock::now();
        ASSERT_TRUE(waitUntil(c.seen, 60s)) << "never seen";
        ASSERT_NE(TerminateProcess(updater.get(), 9), 0);
        ASSERT_EQ(WaitForSingleObject(updater.get(), 10000), WAIT_OBJECT_0);
        std::cout << c.point << ": killed after "
                  << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                           startedAt)
                         .count()
                  << " ms, the journal holding " << journalRecords(journal(), 'W') << " written files"
                  << (journalRecords(journal(), 'C') == 1 ? " and the complete record" : "") << "\n";
        ASSERT_EQ(journalRecords(journal(), 'H'),
                  0U);  // never declared healthy: the previous release returns
        for (const auto& folder : tempFolders(4249)) {
            std::filesystem::remove_all(folder);  // a killed run leaves its download
        }
        // A new assistant that runs holds its program file, which the settling could then only put aside
        // for a later run: it goes first, as it would with a power cut.
        for (const DWORD pid : startedPids()) {
            end(pid);
        }
        std::filesystem::remove(install_ / "standin.log");

        serve("v0.1.3");
        const auto current = runUpdater(optionsWithoutAssistant(4250));
        EXPECT_EQ(current.exitCode, 0U) << current.output;
        EXPECT_EQ(installedFiles(), previous);
        EXPECT_FALSE(std::filesystem::exists(backup()));
        EXPECT_FALSE(std::filesystem::exists(install_ / ".qorvel-update.lock"));
        EXPECT_THAT(statusLines(), Contains("上次更新未完成，已恢复旧版本"));
        EXPECT_THAT(logLines(), Contains(LogLine("上次更新未完成，已恢复旧版本")));

        auto assistant = platform::startProgram({.program = install_ / "qorvel-office-app.exe",
                                                 .args = {"exit 7"},
                                                 .workingDirectory = install_});
        ASSERT_TRUE(assistant) << assistant.error().text();
        const auto exitCode = (*assistant)->waitForExit(10s, {});
        EXPECT_TRUE(exitCode && *exitCode && **exitCode == 7U) << "the settled assistant does not run";
    }

    serve("v0.2.0", QORVEL_BIG_RELEASE_ZIP);
    restartedAssistantWill("exit 0");
    const auto again = runUpdater(optionsWithoutAssistant(4251));
    EXPECT_EQ(again.exitCode, 0U) << again.output;
    EXPECT_TRUE(newReleaseWhole());
    EXPECT_FALSE(std::filesystem::exists(backup()));
}

// The assistant given by --pid has gone before the updater could hold its process: nothing is ended, the
// update goes on as one without a process to end, and the log says why.
TEST_F(UpdaterProgram, PidWhoseProcessHasEndedEndsNothingAndTheUpdateGoesOn) {
    struct Case {
        const char* name;
        std::function<DWORD()> pid;
        int appId;
    };
    const std::vector<Case> cases{
        // Process ids are multiples of 4, so this one never exists. A freed id won't do: Wine hands it to
        // the next process at once, the updater or taskkill itself among them.
        {"never a process", [] { return DWORD{999999}; }, 4244},
        // Ended, its id kept from reuse by the test's own handle on it.
        {"ended, id still held",
         [this] {
             const DWORD pid = startAssistant("exit 0");
             const auto ended = assistant_->waitForExit(5s, {});
             EXPECT_TRUE(ended && *ended);
             return pid;
         },
         4252},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        serve("v0.2.0");
        std::filesystem::remove(install_ / "release.txt");
        std::filesystem::remove(work_ / "app_updater.log");
        std::filesystem::remove(install_ / "standin.log");
        const DWORD pid = c.pid();
        const auto startsBefore = startedPids().size();
        restartedAssistantWill("wait");
        const auto result = runUpdater(assistantOptions(pid, c.appId));
        EXPECT_EQ(result.exitCode, 0U) << result.output;
        EXPECT_TRUE(releaseInstalled());
        EXPECT_THAT(startedPids(startsBefore + 1), SizeIs(startsBefore + 1));  // the new release
        EXPECT_THAT(statusLines(), Contains("准备解压文件..."));
        EXPECT_THAT(readFile(work_ / "app_updater.log"),
                    HasSubstr("不结束进程 (PID: " + std::to_string(pid) + "): "));
        EXPECT_FALSE(tempFolderLeft(c.appId));
        for (const DWORD started : startedPids()) {
            end(started);
        }
    }
}

// The assistant's id went to another program (Word, say) before the kill: that program lives on, and the
// update goes on without ending anything.
TEST_F(UpdaterProgram, PidReusedByAnotherProgramLeavesThatProgramRunning) {
    serve("v0.2.0");
    const DWORD other = startOtherProgram();
    restartedAssistantWill("wait");
    const auto result = runUpdater(assistantOptions(other, 4253));
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_TRUE(running(other));
    EXPECT_TRUE(releaseInstalled());
    EXPECT_THAT(startedPids(1), SizeIs(1));  // the new release only
    const std::string log = readFile(work_ / "app_updater.log");
    EXPECT_THAT(log, HasSubstr("不结束进程 (PID: " + std::to_string(other) + "): 进程运行的是 "));
    EXPECT_THAT(log, HasSubstr("WINWORD.EXE，不是 " + program()));
}

// The user closes the window while the new release is watched, and the release fails a few seconds
// later: the window waits, says so, and the release is rolled back, not committed untested.
TEST_F(UpdaterProgram, ClosingTheWindowDuringTheWatchNeitherCutsItNorCommits) {
    serve("v0.2.0");
    const DWORD pid = startAssistant("wait");
    restartedAssistantWill("fail 3");
    auto updater = std::async(std::launch::async, [&] { return runUpdater(assistantOptions(pid, 4254)); });
    ASSERT_THAT(startedPids(2), SizeIs(2)) << "the new release was not started";
    HWND window = nullptr;
    for (int i = 0; i < 100 && (window = FindWindowW(progressWindowClassName, nullptr)) == nullptr; ++i) {
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(window, nullptr);
    const auto closedAt = std::chrono::steady_clock::now();
    PostMessageW(window, WM_CLOSE, 0, 0);
    const auto result = updater.get();
    EXPECT_EQ(result.exitCode, 0U) << result.output;
    EXPECT_GE(std::chrono::steady_clock::now() - closedAt, 2s);  // not before the release failed
    EXPECT_FALSE(releaseInstalled());
    EXPECT_FALSE(std::filesystem::exists(install_ / ".qorvel-update-backup"));
    EXPECT_THAT(startedPids(3), SizeIs(3));  // the first, the new release, the previous one again
    const auto statuses = statusLines();
    EXPECT_THAT(statuses, Contains("正在完成更新，请稍候..."));
    ASSERT_THAT(statuses, Not(IsEmpty()));
    EXPECT_EQ(statuses.back(), "新版本启动失败，已恢复旧版本: 程序以退出码 3 结束");
}

}  // namespace
}  // namespace qorvel::updater
