// Extraction over an install folder whose program is running, and the read-only attribute, on Windows.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <vector>

#include "common/path_text.h"
#include "support/temp_folder.h"
#include "updater/extract/extract_archive.h"
#include "updater/extract/folder_snapshot.h"
#include "updater/extract/install_transaction.h"
#include "updater/extract/place_content.h"
#include "updater/extract/settle.h"
#include "updater/zip/test_archives.h"

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::snapshot;

// The old assistant, still running from the install folder while its file is replaced.
class RunningProgram {
public:
    explicit RunningProgram(const fs::path& exe) {
        std::wstring commandLine = L"\"" + exe.wstring() + L"\" sleep 30000";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        started_ = CreateProcessW(exe.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                                  nullptr, nullptr, &startup, &process_) != 0;
    }
    ~RunningProgram() {
        if (started_) {
            TerminateProcess(process_.hProcess, 0);
            WaitForSingleObject(process_.hProcess, 10000);
            CloseHandle(process_.hThread);
            CloseHandle(process_.hProcess);
        }
    }
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    [[nodiscard]] bool running() const {
        return started_ && WaitForSingleObject(process_.hProcess, 0) == WAIT_TIMEOUT;
    }

private:
    PROCESS_INFORMATION process_{};
    bool started_ = false;
};

// The short name the system gives the file; empty when it gives none.
fs::path shortNameOf(const fs::path& file) {
    std::wstring shortPath(MAX_PATH, L'\0');
    const DWORD length = GetShortPathNameW(file.c_str(), shortPath.data(), MAX_PATH);
    shortPath.resize(length < MAX_PATH ? length : 0);
    return fs::path(shortPath).filename();
}

bool readOnlyAttribute(const fs::path& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0;
}

TEST(ExtractUpdateOnWindows, ReplacesARunningProgramAndPutsItBack) {
    testing::TempFolder folder("qorvel-extract-win");
    const fs::path install = folder.path() / "install";
    fs::create_directories(install);
    fs::copy_file(QORVEL_TEST_CHILD, install / "app.exe");
    folder.write("install/readonly.txt", "old read-only content");
    SetFileAttributesW((install / "readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    const auto before = snapshot(install);

    RunningProgram program(install / "app.exe");
    ASSERT_TRUE(program.running());
    Sleep(300);

    UpdateChannel channel(10000);
    auto transaction = testing::extractArchive(testing::testArchive("release.zip"), install, channel);
    ASSERT_TRUE(transaction) << transaction.error().text();
    EXPECT_EQ(readFile(install / "app.exe").substr(0, 8), "new app ");
    EXPECT_EQ(readFile(install / "readonly.txt"), "new read-only content");
    EXPECT_TRUE(readOnlyAttribute(install / "readonly.txt"));
    EXPECT_FALSE(readOnlyAttribute(install / "lib" / "core.dll"));

    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_TRUE(program.running());
    EXPECT_EQ(snapshot(install), before);
    EXPECT_TRUE(readOnlyAttribute(install / "readonly.txt"));
}

// Windows decides which file a name reaches: a trailing dot or blank, another letter case (also beyond
// ASCII) or the short name all reach the file this update wrote already, and the backup keeps the
// original, so a rollback brings back the old content, never the new.
TEST(InstallTransactionOnWindows, EverySpellingOfAWrittenFileKeepsTheOriginal) {
    struct Case {
        const char* name;
        std::wstring file;
        std::wstring second;  // empty: the short name, asked from the system
    };
    const std::vector<Case> cases{
        {"trailing dot", L"first.txt", L"first.txt."}, {"trailing blank", L"first.txt", L"first.txt "},
        {"ASCII case", L"first.txt", L"FIRST.TXT"},    {"non-ASCII case", L"\u00e4.txt", L"\u00c4.txt"},
        {"short name", L"a long file name.txt", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::TempFolder folder("qorvel-spelling");
        const fs::path install = folder.path() / "install";
        fs::create_directories(install);
        std::ofstream(install / c.file, std::ios::binary) << "the original";
        std::wstring second = c.second;
        if (second.empty()) {
            second = shortNameOf(install / c.file).wstring();
            ASSERT_FALSE(second.empty());
            ASSERT_NE(second, c.file) << "no short name";
        }
        const auto before = snapshot(install);

        auto transaction = InstallTransaction::begin(install);
        ASSERT_TRUE(transaction) << transaction.error().text();
        for (const auto& [name, content] : {std::pair{c.file, "new"}, std::pair{second, "newer"}}) {
            ASSERT_TRUE(testing::placeContent(**transaction, name, content));
        }
        EXPECT_EQ(readFile(install / c.file), "newer");
        ASSERT_TRUE((*transaction)->rollback());
        EXPECT_EQ(snapshot(install), before);
    }
}

// Undoing never needs to delete a file in use: the new release's program, already running when the update
// is rolled back, is renamed back to its staging name (Windows allows renaming a running image, not
// deleting it), the old program takes its place, and the staged file goes at a later run once it is free.
TEST(InstallTransactionOnWindows, ARollbackPutsARunningNewProgramAside) {
    testing::TempFolder folder("qorvel-aside");
    const fs::path install = folder.path() / "install";
    fs::create_directories(install);
    std::ofstream(install / "app.exe", std::ios::binary) << "the old app";
    const auto before = snapshot(install);

    auto transaction = InstallTransaction::begin(install);
    ASSERT_TRUE(transaction) << transaction.error().text();
    ASSERT_TRUE(testing::placeContent(**transaction, "app.exe", readFile(QORVEL_TEST_CHILD)));
    ASSERT_TRUE((*transaction)->markComplete());
    {
        RunningProgram program(install / "app.exe");
        ASSERT_TRUE(program.running());
        Sleep(300);
        const auto rolledBack = (*transaction)->rollback();
        ASSERT_TRUE(rolledBack) << rolledBack.error().text();
        EXPECT_TRUE(program.running());
        EXPECT_EQ(readFile(install / "app.exe"), "the old app");
        EXPECT_FALSE(fs::is_empty(install / backupFolderName / "staged"));
    }
    const auto settled = settleInterruptedUpdate(install);
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_FALSE(*settled);
    EXPECT_EQ(snapshot(install), before);
}

// Names are decided by identity, never by spelling: a release name that reaches an existing file through
// its short name, or a name that is a hard link to the updater, claims nothing. (Wine makes no junctions
// or symbolic links, FSCTL_SET_REPARSE_POINT fails there: the link rows run natively.)
TEST(InstallTransactionOnWindows, NamesThatReachAnotherFileClaimNothing) {
    testing::TempFolder folder("qorvel-reach");
    const fs::path install = folder.path() / "install";
    fs::create_directories(install);
    std::ofstream(install / "longfilename.txt", std::ios::binary) << "the user's long-named file";
    std::ofstream(install / "updater.exe", std::ios::binary) << "the running updater";
    ASSERT_NE(CreateHardLinkW((install / "other.exe").c_str(), (install / "updater.exe").c_str(), nullptr),
              0);
    const fs::path shortName = shortNameOf(install / "longfilename.txt");
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(shortName, fs::path("longfilename.txt"));
    const auto before = snapshot(install);

    struct Case {
        fs::path entry;
        std::string error;
    };
    const std::vector<Case> cases{
        {shortName, "名称 '" + utf8Text(shortName) + "' 指向已有的 'longfilename.txt'"},
        {"other.exe", "不能替换更新程序自身或更新的工作文件"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry.string());
        auto transaction = InstallTransaction::begin(install);
        ASSERT_TRUE(transaction) << transaction.error().text();
        const auto claimed = testing::placeContent(**transaction, c.entry, "new");
        ASSERT_FALSE(claimed);
        EXPECT_EQ(claimed.error().text(),
                  "创建/打开解压文件失败 '" + utf8Text(install / c.entry) + "': " + c.error);
        ASSERT_TRUE((*transaction)->rollback());
        EXPECT_EQ(snapshot(install), before);
    }
}

}  // namespace
}  // namespace qorvel::updater
