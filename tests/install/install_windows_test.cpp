// The setup's and the uninstaller's modes of the built assistant under Wine: real processes, the current
// user's registry, and stand-ins of the share's console tools.
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "assistant/install/display_version.h"
#include "assistant/install/user_registry.h"
#include "assistant/process/assistant_process.h"
#include "common/path_text.h"
#include "fakes/log/log_recorder.h"
#include "office/support/registry_readback.h"
#include "office/support/standin_tools.h"
#include "platform/user_processes.h"
#include "platform/win32/handle.h"
#include "support/build_output.h"
#include "support/temp_folder.h"

namespace qorvel {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using nlohmann::json;
using testing::toolAnswer;

// A program started with a command line inside a job of the test's, so it never outlives the test.
class JobProcess {
public:
    // Starts the program suspended, puts it into the job and lets it run only then, so it can't
    // execute anything, or start children of its own, outside the job. If the start fails, the
    // test gets a failure and process_ stays empty, which exitCode answers with nothing.
    JobProcess(const fs::path& program, const std::wstring& arguments, const fs::path& workingDirectory)
        : job_(CreateJobObjectW(nullptr, nullptr)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        // With this limit the system ends all processes of the job when the last handle to it is
        // closed, which happens when job_ is destroyed.
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));
        // CreateProcessW may write into the command line it is given, so this has to be a
        // modifiable string. The quotes keep a program path with spaces, such as one in "other
        // install", together as one argument.
        std::wstring commandLine = L"\"" + program.wstring() + L"\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                            nullptr, workingDirectory.c_str(), &startup, &info)) {
            ADD_FAILURE() << "cannot start " << program.string() << ": " << GetLastError();
            return;
        }
        process_.reset(info.hProcess);
        // Needed just for ResumeThread; closing a thread handle doesn't end the thread.
        const win32::UniqueHandle thread(info.hThread);
        AssignProcessToJobObject(job_.get(), process_.get());
        ResumeThread(thread.get());
    }

    // Waits up to the limit for the end. Nothing means still running, never started or not
    // readable, and a limit of 0 ms merely asks whether the process has ended by now.
    std::optional<DWORD> exitCode(std::chrono::milliseconds limit) {
        DWORD code = 0;
        if (!process_ ||
            WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0 ||
            !GetExitCodeProcess(process_.get(), &code)) {
            return std::nullopt;
        }
        return code;
    }

private:
    win32::UniqueHandle job_;
    win32::UniqueHandle process_;
};

std::wstring quoted(const fs::path& path) {
    return L"\"" + path.wstring() + L"\"";
}

// The assistant's exit code for a mode, run from a copy in `folder`; nothing when it runs for over 60 s.
std::optional<DWORD> runMode(const fs::path& folder, const std::wstring& arguments) {
    // The mode runs from a copy because the program's own folder matters: the tests look for its
    // log by this folder, and the cleanup treats it as the install. A second run in the same
    // folder uses the copy already there.
    const fs::path program = folder / "qorvel-office-app.exe";
    if (!fs::exists(program)) {
        fs::create_directories(folder);
        fs::copy_file(testing::builtAssistant(), program);
    }
    // The temporary lives to the end of the whole expression, so the job is closed after the exit
    // code was read. A mode still running after 60 s is ended with it.
    return JobProcess(program, arguments, folder).exitCode(60s);
}

class EndRunningTest : public ::testing::Test {
protected:
    // Until the system reports the started programs' paths (a process still starting reports none).
    static bool listed(const std::vector<fs::path>& programs) {
        return testing::waitUntil(
            [&] {
                // The listing is fetched anew on each try, because a program missing from an
                // earlier one may have finished starting. Processes whose path can't be read are
                // passed over, and equivalent compares the files, not the spelling of their paths.
                auto processes = platform::otherProcessesOfThisUser();
                return processes && std::ranges::all_of(programs, [&](const fs::path& program) {
                           return std::ranges::any_of(*processes, [&](const auto& process) {
                               const auto image = process->image();
                               return image && fs::equivalent(*image, program);
                           });
                       });
            },
            10s);
    }

    // A program that only sleeps, under the assistant's name.
    fs::path standIn(const std::string& folder) const {
        // Each folder gets its own copy under the same file name, so nothing but the folder tells
        // the two running programs apart.
        const fs::path program = temp.path() / folder / "qorvel-office-app.exe";
        fs::create_directories(program.parent_path());
        fs::copy_file(testing::buildOutput(QORVEL_TEST_CHILD), program);
        return program;
    }

    testing::TempFolder temp{"qorvel-end-running"};
};

TEST_F(EndRunningTest, EndsTheFoldersProgramOnlyAndThenFindsNoneRunning) {
    const fs::path ours = standIn("install");
    const fs::path other = standIn("other install");
    JobProcess oursRunning(ours, L"sleep 60000", temp.path());
    JobProcess otherRunning(other, L"sleep 60000", temp.path());
    // Without this wait the mode could run before the system reports the new processes' paths, and
    // would then miss the one it should end.
    ASSERT_TRUE(listed({ours, other}));

    const fs::path setup = temp.path() / "setup";
    // The mode runs from a third folder, as a setup would. Exit code 10 says that something was
    // ended; the same command further down gives 0 because nothing of the folder is left.
    EXPECT_EQ(runMode(setup, L"--end-running " + quoted(temp.path() / "install")), 10U);
    // The program would sleep for 60 s, so having an exit code at once shows that it was ended
    // from outside. The other one gives nothing because it still sleeps.
    EXPECT_EQ(oursRunning.exitCode(0ms), 1U);
    EXPECT_EQ(otherRunning.exitCode(0ms), std::nullopt);
    EXPECT_TRUE(testing::logHas(setup, "结束运行中的助手"));

    EXPECT_EQ(runMode(setup, L"--end-running " + quoted(temp.path() / "install")), 0U);
    EXPECT_EQ(otherRunning.exitCode(0ms), std::nullopt);
}

TEST_F(EndRunningTest, TheModeNeverEndsItselfAndAMissingFolderIsNotRunning) {
    const fs::path setup = temp.path() / "setup";
    // The folder to clear is the one the mode itself runs from, so its own process matches by
    // path. If it counted itself, it would end itself or answer something other than 0.
    EXPECT_EQ(runMode(setup, L"--end-running " + quoted(setup)), 0U);
    EXPECT_EQ(runMode(setup, L"--end-running " + quoted(temp.path() / "nowhere")), 0U);
    // A missing folder argument is an error with exit code 1, unlike a folder that doesn't exist,
    // which just has nothing running in it.
    EXPECT_EQ(runMode(setup, L"--end-running"), 1U);
}

// The Run value, the catalogs and the share of one install, made as the assistant makes them.
class CleanupTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::runsUnderWine()) {
            GTEST_SKIP() << "the stand-ins replace programs of the system folder: only in a Wine prefix";
        }
        // Clears what an interrupted earlier run may have left, since the tests expect the 14.0
        // catalog to be missing from the start.
        removeCatalogs();
        tools.emplace();
        fs::create_directories(app / "share");
        fs::copy_file(testing::builtAssistant(), app / "qorvel-office-app.exe");
    }
    void TearDown() override { removeCatalogs(); }

    // The results are ignored on purpose: a key that doesn't exist gives an error, and that is
    // already the wanted state.
    static void removeCatalogs() {
        for (const wchar_t* version : {L"16.0", L"15.0", L"14.0"}) {
            RegDeleteTreeW(HKEY_CURRENT_USER, testing::catalogKey(version).c_str());
        }
    }

    // The size of a REG_SZ value is given in bytes and includes the terminating null, hence the
    // one added before the multiplication.
    static void writeCatalog(const wchar_t* version, const std::wstring& url) {
        RegSetKeyValueW(HKEY_CURRENT_USER, testing::catalogKey(version).c_str(), L"Url", REG_SZ, url.c_str(),
                        static_cast<DWORD>((url.size() + 1) * sizeof(wchar_t)));
    }

    static bool catalogExists(const wchar_t* version) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_CURRENT_USER, testing::catalogKey(version).c_str(), 0, KEY_READ, &key) !=
            ERROR_SUCCESS) {
            return false;
        }
        RegCloseKey(key);
        return true;
    }

    // Builds the share's address from this computer's name. On success the call sets `size` to the
    // length without the null, so a name of three letters such as PC1 cuts the buffer to 3 and
    // gives \\PC1\publicShare.
    static std::wstring ownUrl() {
        std::wstring name(256, L'\0');
        DWORD size = static_cast<DWORD>(name.size());
        GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size);
        name.resize(size);
        return L"\\\\" + name + L"\\publicShare";
    }

    // What the share listing prints. IPC$ with its empty path is in it in both cases, so the list
    // is never empty and the cleanup has to cope with a share that has no folder.
    [[nodiscard]] json listing(bool withShare) const {
        json shares = json::array({{{"Name", "IPC$"}, {"Path", ""}}});
        if (withShare) {
            shares.push_back({{"Name", "publicShare"}, {"Path", utf8Text(app / "share")}});
        }
        return toolAnswer(shares.dump());
    }

    // Prepares an install in `app`: a Run value naming its program, a 16.0 catalog naming this
    // computer's share and a 15.0 catalog naming another server's share, which has to survive. The
    // script holds each tool's answers in the order of its calls.
    void setUp(const json& script) {
        testing::writeRunValue(testing::RunValue{
            .type = REG_SZ, .bytes = bytesOf(L"\"" + (app / "qorvel-office-app.exe").wstring() + L"\"")});
        writeCatalog(L"16.0", ownUrl());
        writeCatalog(L"15.0", L"\\\\FILESERVER\\publicShare");
        tools->script(script);
    }

    // Copies the terminating null too, which c_str guarantees, so the Run value has the form of a
    // complete REG_SZ.
    static std::vector<BYTE> bytesOf(const std::wstring& text) {
        const auto* data = reinterpret_cast<const BYTE*>(text.c_str());
        return {data, data + (text.size() + 1) * sizeof(wchar_t)};
    }

    // Removal goes by the catalog's Url: the one naming this computer's share is gone, the file
    // server's is unchanged, and no 14.0 key was made on the way.
    void expectRegistryCleaned() const {
        EXPECT_EQ(testing::readRunValue(), std::nullopt);
        EXPECT_FALSE(catalogExists(L"16.0"));
        EXPECT_EQ(testing::readText(testing::catalogKey(L"15.0"), L"Url"), L"\\\\FILESERVER\\publicShare");
        EXPECT_FALSE(catalogExists(L"14.0"));
    }

    testing::SavedRunValue savedRunValue;
    testing::TempFolder temp{"qorvel-cleanup"};
    // Built from `temp`, so it has to be declared after it; members are initialised in the order
    // of their declaration.
    fs::path app = temp.path() / "app";
    std::optional<testing::StandInTools> tools;
};

TEST_F(CleanupTest, AnAcceptedPromptRemovesTheShareThroughElevatedNet) {
    // The powershell answers serve three calls in turn: a listing that shows the share, the
    // elevated start, and a listing without the share. The direct net call in between is refused,
    // which is what leads to the elevated one.
    setUp({{"powershell", {listing(true), toolAnswer(""), listing(false)}},
           {"net", {toolAnswer("拒绝访问。", 2)}}});

    EXPECT_EQ(runMode(app, L"--uninstall-cleanup"), 0U);
    expectRegistryCleaned();
    const auto calls = tools->calls();
    // ASSERT, because the checks below index `calls` by position. The last powershell call
    // matters: the result rests on listing the shares again after the elevated run.
    ASSERT_EQ(tools->toolsRun(), (std::vector<std::string>{"powershell", "net", "powershell", "powershell"}));
    EXPECT_EQ(calls[1].args, (std::vector<std::string>{"share", "publicShare", "/delete", "/y"}));
    // The elevated command names net by its full path in the system folder, so it doesn't depend
    // on a search for the name.
    EXPECT_EQ(calls[2].args.back(), "Start-Process -FilePath '" +
                                        utf8Text(testing::StandInTools::systemPlace("net")) +
                                        "' -ArgumentList 'share publicShare /delete /y' -Verb RunAs -Wait "
                                        "-WindowStyle Hidden");
    EXPECT_EQ(tools->runsOutsideTheSystemFolder(), std::vector<fs::path>{});
}

TEST_F(CleanupTest, ADeclinedPromptLeavesTheShareAndNamesTheCommand) {
    // The elevated start fails and the second listing still shows the share, so the exit code is
    // 20. The registry is cleaned all the same, because a share that stays must not hold up the
    // rest.
    setUp({{"powershell", {listing(true), toolAnswer("操作已被用户取消。", 1), listing(true)}},
           {"net", {toolAnswer("拒绝访问。", 2)}}});

    EXPECT_EQ(runMode(app, L"--uninstall-cleanup"), 20U);
    expectRegistryCleaned();
    EXPECT_TRUE(
        testing::logHas(app, "共享 publicShare 未能删除，请以管理员身份运行: net share publicShare /delete"));
}

TEST_F(CleanupTest, SilentlyOnlyTheDirectRemovalIsTried) {
    setUp({{"powershell", {listing(true)}}, {"net", {toolAnswer("拒绝访问。", 2)}}});

    EXPECT_EQ(runMode(app, L"--uninstall-cleanup --no-prompt"), 20U);
    expectRegistryCleaned();
    // With --no-prompt the work ends after the refused net call: no elevated start, and no second
    // listing either. The share is known to be still there, so the exit code is again 20.
    EXPECT_EQ(tools->toolsRun(), (std::vector<std::string>{"powershell", "net"}));
}

TEST_F(CleanupTest, AnotherInstallsRunValueAndShareStay) {
    // net has an answer ready, so a wrong attempt to delete the share would go through and show up
    // in toolsRun below.
    setUp({{"powershell", {listing(true)}}, {"net", {toolAnswer("")}}});
    const fs::path elsewhere = temp.path() / "elsewhere";

    // Run from another folder, the Run value and the share's path both point into `app` and so
    // belong to a different install. Leaving them alone counts as success, hence 0.
    EXPECT_EQ(runMode(elsewhere, L"--uninstall-cleanup"), 0U);
    EXPECT_NE(testing::readRunValue(), std::nullopt);
    EXPECT_FALSE(catalogExists(L"16.0"));  // the Url names this computer's share, whichever install made it
    EXPECT_EQ(tools->toolsRun(), std::vector<std::string>{"powershell"});
}

// The Apps & features entry, through the registry wrapper.
class DisplayVersionTest : public ::testing::Test {
protected:
    // Removed before and after each test, because the key lies in the real registry of the current
    // user and a leftover would change the next result.
    void SetUp() override { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }
    void TearDown() override { RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); }

    void write(const wchar_t* name, const std::wstring& text) const {
        RegSetKeyValueW(HKEY_CURRENT_USER, key.c_str(), name, REG_SZ, text.c_str(),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }

    const std::wstring key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\qorvel-office";
    // No such file is made by the test; the path just has to match the InstallLocation text
    // written below.
    const fs::path program =
        fs::path(L"C:\\Users\\张伟\\AppData\\Local\\Programs\\qorvel-office\\qorvel-office-app.exe");
    testing::LogRecorder recorder;
};

TEST_F(DisplayVersionTest, ThisInstallsEntryGetsTheVersionAndAnAbsentEntryIsNotMade) {
    // The location differs from the program's folder in letter case and by a trailing backslash,
    // and has to match nevertheless.
    write(L"InstallLocation", L"c:\\users\\张伟\\appdata\\local\\programs\\QORVEL-OFFICE\\");
    write(L"DisplayVersion", L"v0.1.3");
    write(L"DisplayName", L"qorvel office");

    install::updateDisplayVersion(*install::platformUserRegistry(), program, "v0.2.0");
    EXPECT_EQ(testing::readText(key, L"DisplayVersion"), L"v0.2.0");
    EXPECT_EQ(testing::readText(key, L"DisplayName"), L"qorvel office");

    // The same entry now names another folder, so v0.3.0 must not be written and v0.2.0 from the
    // first call stays.
    write(L"InstallLocation", L"D:\\qorvel-office");
    install::updateDisplayVersion(*install::platformUserRegistry(), program, "v0.3.0");
    EXPECT_EQ(testing::readText(key, L"DisplayVersion"), L"v0.2.0");

    RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
    install::updateDisplayVersion(*install::platformUserRegistry(), program, "v0.3.0");
    // The open is expected to fail, which leaves no handle to close. ERROR_FILE_NOT_FOUND shows
    // that the update didn't create the key for an entry that was missing.
    HKEY opened = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &opened), ERROR_FILE_NOT_FOUND);
    // One message for three calls: neither the foreign entry nor the absent one logs anything.
    EXPECT_EQ(recorder.messages(), std::vector<std::string>{"已更新应用和功能中的版本"});
}

}  // namespace
}  // namespace qorvel
