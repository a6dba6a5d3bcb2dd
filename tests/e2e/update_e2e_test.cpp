// The whole update from the tray menu: a running assistant of the installed release, the stand-in update
// service offering the project's own newer release archive, and at the end the newer assistant running
// from the same folder, which shows its version when asked to check for updates itself.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "assistant/process/assistant_process.h"
#include "e2e/running_programs.h"
#include "e2e/update_service.h"
#include "http/loopback_server.h"
#include "platform/shell/menu.h"
#include "support/build_output.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using http::testing::answer;
using http::testing::LoopbackServer;
using http::testing::ServerConnection;

constexpr std::size_t checkUpdateEntry = 0;
constexpr std::size_t exitEntry = 1;
constexpr const char* assistantExe = "qorvel-office-app.exe";
constexpr const char* assistantLog = "app_all_levels_zero.log";

bool fileHas(const fs::path& path, const std::string& text) {
    return readFile(path).find(text) != std::string::npos;
}

const OfferedRelease newerRelease{.version = QORVEL_E2E_NEW_VERSION, .port = QORVEL_E2E_PORT};

// The archive's head and first half at once, the rest only once `released` is set (or the service stops):
// the test looks at the installed assistant while the updater is in the middle of its download.
ArchiveAnswer heldHalfWay(const std::string& archive, const std::atomic<bool>& released) {
    return [&archive, &released](ServerConnection& connection) {
        const std::string whole = answer("200 OK", {{"Content-Type", "application/zip"}}, archive);
        const std::string_view bytes = whole;
        const std::size_t half = whole.size() - archive.size() / 2;
        if (!connection.send(bytes.substr(0, half))) {
            return;
        }
        while (!released && !connection.waitForStop(50ms)) {
        }
        connection.send(bytes.substr(half));
    };
}

std::wstring titleOf(HWND window) {
    wchar_t title[64] = {};
    GetWindowTextW(window, title, 64);
    return title;
}

// The texts that the updater's window put on its status line, in order, from the updater's log; the
// per-cent lines of the download and the extraction left out, since their number depends on the pace.
std::vector<std::string> statusLines(const std::string& log) {
    constexpr std::string_view marker = "状态: ";
    std::vector<std::string> lines;
    std::istringstream in(log);
    for (std::string line; std::getline(in, line);) {
        if (line.ends_with('\r')) {
            line.pop_back();
        }
        const auto at = line.find(marker);
        if (at == std::string::npos) {
            continue;
        }
        std::string status = line.substr(at + marker.size());
        const bool perCent =
            (status.starts_with("正在下载更新... ") || status.starts_with("正在解压文件... ")) &&
            status.ends_with('%');
        if (!perCent) {
            lines.push_back(std::move(status));
        }
    }
    return lines;
}

// The Apps & features entry as the setup writes it for an install, removed again at the end.
class UninstallEntry {
public:
    UninstallEntry(const fs::path& folder, const std::wstring& version) {
        set(L"InstallLocation", folder.wstring());
        set(L"DisplayVersion", version);
    }
    UninstallEntry(const UninstallEntry&) = delete;
    UninstallEntry& operator=(const UninstallEntry&) = delete;
    ~UninstallEntry() { RegDeleteTreeW(HKEY_CURRENT_USER, key); }

    [[nodiscard]] std::wstring displayVersion() const {
        std::wstring value(64, L'\0');
        DWORD bytes = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (RegGetValueW(HKEY_CURRENT_USER, key, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, value.data(),
                         &bytes) != ERROR_SUCCESS) {
            return {};
        }
        value.resize(bytes / sizeof(wchar_t) - 1);
        return value;
    }

private:
    static constexpr const wchar_t* key =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qorvel-office";

    static void set(const wchar_t* name, const std::wstring& value) {
        const auto bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
        ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, key, name, REG_SZ, value.c_str(), bytes), ERROR_SUCCESS);
    }
};

TEST(EndToEndUpdate, FromTheTrayMenuToTheRestartedNewerRelease) {
    const fs::path installed = buildOutput(QORVEL_E2E_INSTALLED_FILES);
    const fs::path newer = buildOutput(QORVEL_E2E_NEW_FILES);
    const std::string archive = readFile(buildOutput(QORVEL_E2E_NEW_ZIP));
    ASSERT_FALSE(archive.empty()) << "no release archive at " << QORVEL_E2E_NEW_ZIP;

    // An install folder with a blank in its name, holding the installed release as it ships.
    TempFolder root("qorvel-e2e");
    const fs::path install = root.path() / "Qorvel Office";
    fs::create_directories(install);
    for (const char* program : {assistantExe, "updater.exe"}) {
        fs::copy_file(installed / program, install / program);
    }
    ASSERT_NE(readFile(installed / assistantExe), readFile(newer / assistantExe));
    const UninstallEntry entry(install, L"v0.1.3");

    std::atomic<bool> restOfArchive = false;
    const LoopbackServer service(updateService(newerRelease, heldHalfWay(archive, restOfArchive)),
                                 QORVEL_E2E_PORT);
    const NoAssistantLeftBehind cleanUp;
    AssistantProcess assistant(install / assistantExe, root.path());
    ASSERT_TRUE(assistant.waitUntilServing(60s)) << "the installed assistant's tray did not come up";

    // A backup an add-in page saved before the update, to be found during and after it.
    auto client = http::makePlatformHttpClient();
    ASSERT_TRUE(client) << client.error().text();
    const std::string taskId = "e2e-" + std::to_string(std::random_device{}());
    const auto saved =
        askDocumentService(**client, "/backup/write",
                           R"({"task_id":")" + taskId + R"(","type":"e2e","data":"{\"page\":1}"})", 10s);
    ASSERT_EQ(saved, (ServiceAnswer{.status = 200, .body = "ok"}));
    const std::string listRequest = R"({"file_id":")" + taskId + R"(","type":"e2e"})";
    const auto listed = askDocumentService(**client, "/backup/list", listRequest, 10s);
    ASSERT_TRUE(listed && listed->status == 200) << "the saved backup could not be listed";
    EXPECT_NE(listed->body.find(taskId), std::string::npos) << listed->body;

    assistant.chooseMenuEntry(checkUpdateEntry);
    HWND window = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (window = progressWindow()) != nullptr; }, 30s))
        << "no updater window";
    EXPECT_EQ(titleOf(window), L"软件更新");

    // Half-way through the download, the installed assistant still runs and its document service answers.
    const std::vector<std::string> checkAndDownload{"/api/apps/update?app_id=1",
                                                    newerRelease.archiveTarget()};
    ASSERT_TRUE(waitUntil([&] { return updateRequests(service) == checkAndDownload; }, 60s))
        << "the archive was not requested";
    EXPECT_EQ(askDocumentService(**client, "/backup/list", listRequest, 10s), listed)
        << "the backup was not listed on 9566 during the download";
    EXPECT_TRUE(assistant.running()) << "the installed assistant was ended before the download was complete";
    restOfArchive = true;

    // With the archive whole and checked, the updater ends the running assistant ...
    EXPECT_TRUE(assistant.exitCode(60s)) << "the installed assistant was not ended";
    // ... puts the newer release in place, all but itself ...
    EXPECT_TRUE(
        waitUntil([&] { return readFile(install / assistantExe) == readFile(newer / assistantExe); }, 60s));
    EXPECT_EQ(readFile(install / "updater.exe"), readFile(installed / "updater.exe"));
    // ... and starts it from the install folder, where its log now lies.
    ASSERT_TRUE(waitUntil([&] { return fileHas(install / assistantLog, "应用程序启动完成"); }, 60s))
        << "the newer assistant did not start";
    EXPECT_EQ(checkAndDownload, updateRequests(service));
    // The updater watched the new assistant's first seconds, reported success and closed its window.
    EXPECT_TRUE(waitUntil([] { return progressWindow() == nullptr; }, 60s)) << "the updater window stayed";
    const std::string updaterLog = readFile(root.path() / "app_updater.log");
    EXPECT_NE(updaterLog.find("开始检查更新"), std::string::npos) << updaterLog;
    // The window showed every step of a complete update, in order.
    EXPECT_EQ(statusLines(updaterLog), (std::vector<std::string>{
                                           "正在检查更新...",
                                           "发现新版本 " QORVEL_E2E_NEW_VERSION ", 准备更新...",
                                           "正在下载更新...",
                                           "下载完成，正在校验更新文件...",
                                           "更新中...",
                                           "更新中...",
                                           "主程序进程已结束，准备解压文件...",
                                           "正在解压文件...",
                                           "解压完成 1 个文件",
                                           "解压完成，正在完成安装...",
                                           "正在完成安装...",
                                           "正在启动应用程序...",
                                           "更新完成，程序即将退出...",
                                       }))
        << updaterLog;

    // The restarted assistant is the newer release: asked to check, it hands its own version on.
    HWND restarted = nullptr;
    ASSERT_TRUE(waitUntil([&] { return (restarted = runningAssistant()) != nullptr; }, 30s));
    const DWORD restartedProcess = processOf(restarted);
    EXPECT_EQ(askDocumentService(**client, "/backup/list", listRequest, 10s), listed)
        << "the newer assistant did not list the backup saved before the update";
    // Apps & features shows the version that now runs.
    EXPECT_TRUE(waitUntil([&] { return entry.displayVersion() == L"" QORVEL_E2E_NEW_VERSION; }, 10s))
        << "DisplayVersion: " << fs::path(entry.displayVersion()).string();
    PostMessageW(restarted, WM_COMMAND, shell::Menu::commandId(checkUpdateEntry), 0);
    EXPECT_TRUE(
        waitUntil([&] { return fileHas(install / assistantLog, "--version=" QORVEL_E2E_NEW_VERSION); }, 30s));
    // Its updater finds nothing newer and leaves it running.
    EXPECT_TRUE(waitUntil([&] { return updateRequests(service).size() == 3; }, 30s));
    std::this_thread::sleep_for(5s);
    EXPECT_EQ(updateRequests(service).size(), 3U);
    EXPECT_EQ(processOf(runningAssistant()), restartedProcess);

    PostMessageW(restarted, WM_COMMAND, shell::Menu::commandId(exitEntry), 0);
    EXPECT_TRUE(waitUntil([] { return runningAssistant() == nullptr; }, 30s));
}

}  // namespace
}  // namespace qorvel::testing
