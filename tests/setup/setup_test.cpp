// The setup program and its uninstaller, built by the release target, run silently under Wine as an
// administrator's script would: a fresh install, a newer setup over the running assistant, an older one
// refused, a folder held by an update, and the uninstall with and without the user's backups.

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "assistant/process/assistant_process.h"
#include "common/path_text.h"
#include "e2e/running_programs.h"
#include "office/support/registry_readback.h"
#include "office/support/standin_tools.h"
#include "platform/file_system.h"
#include "platform/win32/wide.h"
#include "setup/setup_runs.h"
#include "support/build_output.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr const char* assistantExe = "qorvel-office-app.exe";
const std::wstring productName = win32::toWide(QORVEL_SETUP_PRODUCT_NAME);

// Exit codes of the setup and the uninstaller (README, "Install").
constexpr DWORD done = 0;
constexpr DWORD newerInstalled = 3;
constexpr DWORD updateRunning = 4;

fs::path olderSetup() {
    return buildOutput(QORVEL_SETUP_OLDER);
}
fs::path newerSetup() {
    return buildOutput(QORVEL_SETUP_NEWER);
}
fs::path olderFiles() {
    return buildOutput(QORVEL_SETUP_OLDER_FILES);
}
fs::path newerFiles() {
    return buildOutput(QORVEL_SETUP_NEWER_FILES);
}

std::wstring entry(const wchar_t* name) {
    return readText(uninstallEntryKey, name);
}

bool entryExists() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, uninstallEntryKey, 0, KEY_READ, &key) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

std::wstring runValueText() {
    const auto value = readRunValue();
    if (!value || value->type != REG_SZ) {
        return L"?";
    }
    std::wstring text(value->bytes.size() / sizeof(wchar_t), L'\0');
    std::memcpy(text.data(), value->bytes.data(), text.size() * sizeof(wchar_t));
    return text.c_str();
}

void writeRunValueText(const std::wstring& text) {
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(wchar_t));
    std::memcpy(bytes.data(), text.c_str(), bytes.size());
    writeRunValue(RunValue{.type = REG_SZ, .bytes = std::move(bytes)});
}

// The program that runs the assistant's tray, if any.
fs::path runningAssistantProgram() {
    const HWND tray = runningAssistant();
    return tray == nullptr ? fs::path() : programOf(processOf(tray));
}

// Compared without printing either: they are programs.
bool sameContent(const fs::path& a, const fs::path& b) {
    return readFile(a) == readFile(b);
}

bool samePath(const fs::path& a, const fs::path& b) {
    std::error_code error;
    return fs::equivalent(a, b, error);
}

// What a test leaves in the prefix's registry and Start menu is removed again, whatever happened.
struct CleanInstallState {
    CleanInstallState() { clean(); }
    ~CleanInstallState() { clean(); }
    CleanInstallState(const CleanInstallState&) = delete;
    CleanInstallState& operator=(const CleanInstallState&) = delete;

    static void clean() {
        RegDeleteTreeW(HKEY_CURRENT_USER, uninstallEntryKey);
        for (const wchar_t* version : {L"16.0", L"15.0", L"14.0"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, catalogKey(version).c_str());
        }
        std::error_code ignored;
        fs::remove(startMenuShortcut(productName), ignored);
    }
};

// The share listing as PowerShell gives it: publicShare publishing `folder`.
json shareListing(const fs::path& folder) {
    return toolAnswer(json::array({{{"Name", "publicShare"}, {"Path", utf8Text(folder)}}}).dump());
}

bool netDeletedTheShare(const StandInTools& tools) {
    for (const ToolCall& call : tools.calls()) {
        if (call.tool == "net" && call.commandLine.find("share publicShare /delete") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::optional<ServiceAnswer> saveBackup(http::HttpClient& client, const std::string& taskId) {
    return askDocumentService(client, "/backup/write",
                              R"({"task_id":")" + taskId + R"(","type":"setup","data":"{\"page\":1}"})", 10s);
}

std::optional<ServiceAnswer> listBackups(http::HttpClient& client, const std::string& taskId) {
    return askDocumentService(client, "/backup/list", R"({"file_id":")" + taskId + R"(","type":"setup"})",
                              10s);
}

class SetupTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!runsUnderWine()) {
            GTEST_SKIP() << "the stand-ins replace programs of the system folder: only in a Wine prefix";
        }
        ASSERT_TRUE(fs::exists(olderSetup())) << olderSetup();
        ASSERT_TRUE(fs::exists(newerSetup())) << newerSetup();
        // One left running (started with the prefix from a Run value, say) would keep the installed
        // assistant from starting.
        { const NoAssistantLeftBehind endEarlierAssistants; }
        tools_.emplace();
        // A Chinese name with a blank, as /D= hands it over.
        install_ = root_.path() / L"办公 助手";
        std::error_code ignored;
        fs::remove(setupLogFile(), ignored);
        tools_->script({{"powershell", {shareListing(install_ / "share")}},
                        {"net", {toolAnswer("命令成功完成。", 0, true)}},
                        {"runas", {toolAnswer("", 0)}}});
    }

    // The stand-ins go last, after every assistant is ended: one still running would start the
    // prefix's own tools.
    std::optional<StandInTools> tools_;
    TempFolder root_{"qorvel-setup"};
    fs::path install_;
    const SavedRunValue savedRunValue_;
    const CleanInstallState cleanState_;
    const NoAssistantLeftBehind noAssistant_;
};

TEST_F(SetupTest, InstallsUpgradesTheRunningAssistantAndUninstalls) {
    auto client = http::makePlatformHttpClient();
    ASSERT_TRUE(client) << client.error().text();

    // A fresh silent install: the files, the entry, the shortcut, and the assistant started.
    ASSERT_EQ(runSilentSetup(olderSetup(), install_), done) << setupLog();
    for (const char* program : {assistantExe, "updater.exe"}) {
        EXPECT_TRUE(sameContent(install_ / program, olderFiles() / program)) << program;
    }
    EXPECT_TRUE(fs::exists(install_ / "uninstall.exe"));
    EXPECT_EQ(entry(L"DisplayName"), productName);
    EXPECT_EQ(entry(L"DisplayVersion"), L"v0.1.3");
    EXPECT_EQ(entry(L"Publisher"), win32::toWide(QORVEL_SETUP_COMPANY_NAME));
    EXPECT_EQ(entry(L"InstallLocation"), install_.wstring());
    EXPECT_EQ(entry(L"DisplayIcon"), (install_ / assistantExe).wstring());
    EXPECT_EQ(entry(L"UninstallString"), L"\"" + (install_ / "uninstall.exe").wstring() + L"\"");
    EXPECT_EQ(entry(L"QuietUninstallString"), L"\"" + (install_ / "uninstall.exe").wstring() + L"\" /S");
    EXPECT_EQ(readDword(uninstallEntryKey, L"NoModify"), 1U);
    EXPECT_EQ(readDword(uninstallEntryKey, L"NoRepair"), 1U);
    const auto size = readDword(uninstallEntryKey, L"EstimatedSize");
    ASSERT_TRUE(size);
    EXPECT_NEAR(
        *size,
        (fs::file_size(olderFiles() / assistantExe) + fs::file_size(olderFiles() / "updater.exe")) / 1024,
        400);
    EXPECT_TRUE(fs::exists(startMenuShortcut(productName)));

    ASSERT_TRUE(waitUntil([&] { return samePath(runningAssistantProgram(), install_ / assistantExe); }, 60s))
        << "the installed assistant did not start";
    const DWORD olderProcess = processOf(runningAssistant());
    const std::string taskId = "setup-" + std::to_string(std::random_device{}());
    ASSERT_TRUE(waitUntil(
        [&] {
            return saveBackup(**client, taskId) == ServiceAnswer{200, "ok"};
        },
        30s))
        << "the installed assistant does not answer on 9566";
    const auto listed = listBackups(**client, taskId);
    ASSERT_TRUE(listed && listed->status == 200 && listed->body.find(taskId) != std::string::npos);
    EXPECT_TRUE(waitUntil([&] { return runValueText().find(install_.wstring()) != std::wstring::npos; }, 30s))
        << "Run value: " << win32::toUtf8(runValueText());
    ASSERT_TRUE(waitUntil([&] { return readText(catalogKey(L"16.0"), L"Url") != L"?"; }, 30s));

    // The newer setup over the running assistant, into the folder the entry names: it ends it, replaces
    // the programs, the updater too, keeps the catalog folder, and starts the newer one.
    tools_->script({{"powershell", {shareListing(install_ / "share")}},
                    {"net", {toolAnswer("命令成功完成。", 0, true)}}});
    fs::create_directories(install_ / "share");
    std::ofstream(install_ / "share" / "manifest.xml", std::ios::binary) << "<SourceLocation/>";
    ASSERT_EQ(runSilentSetup(newerSetup(), install_), done) << setupLog();
    for (const char* program : {assistantExe, "updater.exe"}) {
        EXPECT_TRUE(sameContent(install_ / program, newerFiles() / program)) << program;
    }
    EXPECT_TRUE(fs::exists(install_ / "share" / "manifest.xml"));
    EXPECT_EQ(entry(L"DisplayVersion"), L"v0.2.0");
    EXPECT_EQ(entry(L"InstallLocation"), install_.wstring());
    // The newer release is signed, and so is the uninstaller its setup wrote.
    EXPECT_TRUE(hasCertificateTable(install_ / "uninstall.exe"));
    EXPECT_FALSE(waitUntil([&] { return processOf(runningAssistant()) == olderProcess; }, 1s))
        << "the older assistant still runs";
    ASSERT_TRUE(waitUntil([&] { return samePath(runningAssistantProgram(), install_ / assistantExe); }, 60s))
        << "the newer assistant did not start";
    ASSERT_TRUE(waitUntil([&] { return listBackups(**client, taskId) == listed; }, 30s))
        << "the backup saved before the upgrade is not listed by the newer assistant";

    // An older setup over the newer install refuses when silent, and changes nothing.
    EXPECT_EQ(runSilentSetup(olderSetup(), install_), newerInstalled);
    EXPECT_TRUE(sameContent(install_ / assistantExe, newerFiles() / assistantExe));
    EXPECT_EQ(entry(L"DisplayVersion"), L"v0.2.0");
    EXPECT_NE(setupLog().find("已安装较新的版本 v0.2.0"), std::string::npos) << setupLog();

    // The silent uninstall ends the assistant and takes everything of the install, but the backups.
    ASSERT_EQ(runSilentUninstall(install_, false), done) << setupLog();
    EXPECT_TRUE(waitUntil([] { return runningAssistant() == nullptr; }, 10s)) << "the assistant still runs";
    for (const char* file : {assistantExe, "updater.exe", "uninstall.exe", "share"}) {
        EXPECT_FALSE(fs::exists(install_ / file)) << file;
    }
    EXPECT_FALSE(fs::exists(install_)) << "the install folder stayed";
    EXPECT_FALSE(entryExists());
    EXPECT_FALSE(fs::exists(startMenuShortcut(productName)));
    EXPECT_FALSE(readRunValue().has_value());
    EXPECT_EQ(readText(catalogKey(L"16.0"), L"Url"), L"?");
    EXPECT_TRUE(netDeletedTheShare(*tools_));
    EXPECT_TRUE(fs::exists(localAppData() / "kiru-agent")) << "the backups were deleted";
}

TEST_F(SetupTest, PurgeTakesTheBackupsAndLeavesAnotherInstallsEntries) {
    ASSERT_EQ(runSilentSetup(olderSetup(), install_), done) << setupLog();
    ASSERT_TRUE(waitUntil([&] { return samePath(runningAssistantProgram(), install_ / assistantExe); }, 60s));
    ASSERT_TRUE(waitUntil([&] { return readText(catalogKey(L"16.0"), L"Url") != L"?"; }, 30s));
    fs::create_directories(localAppData() / "kiru-agent");

    // Meanwhile another install took start at login, the catalog and the share.
    const std::wstring otherProgram = L"\"C:\\Other Place\\qorvel-office-app.exe\"";
    writeRunValueText(otherProgram);
    const std::wstring otherCatalog = L"\\\\other-pc\\publicShare";
    RegSetKeyValueW(HKEY_CURRENT_USER, catalogKey(L"16.0").c_str(), L"Url", REG_SZ, otherCatalog.c_str(),
                    static_cast<DWORD>((otherCatalog.size() + 1) * sizeof(wchar_t)));
    tools_->script({{"powershell", {shareListing("C:\\Other Place\\share")}},
                    {"net", {toolAnswer("命令成功完成。", 0, true)}}});

    ASSERT_EQ(runSilentUninstall(install_, true), done) << setupLog();
    EXPECT_FALSE(fs::exists(install_));
    EXPECT_FALSE(fs::exists(localAppData() / "kiru-agent")) << "/PURGE kept the backups";
    EXPECT_EQ(runValueText(), otherProgram);
    EXPECT_EQ(readText(catalogKey(L"16.0"), L"Url"), otherCatalog);
    EXPECT_FALSE(netDeletedTheShare(*tools_));
}

// An updater swapping files holds the folder's lock: the setup waits for it, and gives up after about
// 30 s with the reason in its log.
TEST_F(SetupTest, WaitsForAnUpdateThatHoldsTheFolder) {
    fs::create_directories(install_);
    std::optional<platform::ExclusiveLock> update;
    {
        auto lock = platform::ExclusiveLock::acquire(install_ / ".qorvel-update.lock");
        ASSERT_TRUE(lock) << lock.error().text();
        update.emplace(std::move(*lock));
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(runSilentSetup(olderSetup(), install_), updateRunning);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 25s);
    EXPECT_NE(setupLog().find("30 秒内未完成"), std::string::npos) << setupLog();
    EXPECT_FALSE(fs::exists(install_ / assistantExe));

    // Released after a while, the same setup goes on.
    std::jthread releaser([&update] {
        std::this_thread::sleep_for(3s);
        update.reset();
    });
    EXPECT_EQ(runSilentSetup(olderSetup(), install_), done) << setupLog();
    EXPECT_TRUE(fs::exists(install_ / assistantExe));
    EXPECT_FALSE(fs::exists(install_ / ".qorvel-update.lock"));
    ASSERT_TRUE(waitUntil([&] { return samePath(runningAssistantProgram(), install_ / assistantExe); }, 60s));
    EXPECT_EQ(runSilentUninstall(install_, false), done) << setupLog();
}

}  // namespace
}  // namespace qorvel::testing
