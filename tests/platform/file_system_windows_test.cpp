#include <gtest/gtest.h>
#include <windows.h>
#include <winioctl.h>

#include <array>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/file_system.h"
#include "platform/win32/handle.h"
#include "platform/win32/retry.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::readFile;
using testing::TempFolder;

using Clock = std::chrono::steady_clock;

// Another program's handle on the file that shares reading only, as a scanner's may: renames and deletes
// meet a sharing violation while it is open.
win32::UniqueHandle holdWithoutDeleteSharing(const fs::path& path) {
    return win32::UniqueHandle(
        CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

// Makes `junction` a mount point (junction) to `target`, the reparse point any user may make. False where
// the file system has none (Wine 8 refuses FSCTL_SET_REPARSE_POINT with ERROR_NOT_SUPPORTED).
bool makeJunction(const fs::path& junction, const fs::path& target) {
    fs::create_directory(junction);
    const win32::UniqueHandle folder(CreateFileW(junction.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                                 FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                                 nullptr));
    if (!folder) {
        return false;
    }
    const std::wstring substitute = L"\\??\\" + target.native();
    const std::wstring& print = target.native();
    // The mount point layout of REPARSE_DATA_BUFFER: a header, four offsets and lengths, then both names,
    // each ending in a null character.
    const auto substituteBytes = static_cast<WORD>(substitute.size() * sizeof(wchar_t));
    const auto printBytes = static_cast<WORD>(print.size() * sizeof(wchar_t));
    const std::array<WORD, 4> offsets = {0, substituteBytes,
                                         static_cast<WORD>(substituteBytes + sizeof(wchar_t)), printBytes};
    const auto dataBytes =
        static_cast<WORD>(sizeof offsets + substituteBytes + printBytes + (2 * sizeof(wchar_t)));
    std::vector<char> buffer(8 + dataBytes);
    const DWORD tag = IO_REPARSE_TAG_MOUNT_POINT;
    std::memcpy(buffer.data(), &tag, sizeof tag);
    std::memcpy(buffer.data() + 4, &dataBytes, sizeof dataBytes);
    std::memcpy(buffer.data() + 8, offsets.data(), sizeof offsets);
    char* names = buffer.data() + 8 + sizeof offsets;
    std::memcpy(names, substitute.c_str(), substituteBytes);
    std::memcpy(names + substituteBytes + sizeof(wchar_t), print.c_str(), printBytes);
    DWORD returned = 0;
    return DeviceIoControl(folder.get(), FSCTL_SET_REPARSE_POINT, buffer.data(),
                           static_cast<DWORD>(buffer.size()), nullptr, 0, &returned, nullptr) != 0;
}

// Wine 8 makes no reparse points at all, so this runs on Windows only.
TEST(FileSystemWindows, AJunctionIsALinkWithAnIdentityOfItsOwn) {
    const TempFolder folder;
    const auto target = folder.path() / "target";
    fs::create_directory(target);
    const auto junction = folder.path() / "junction";
    if (!makeJunction(junction, target)) {
        GTEST_SKIP() << "no junctions on this file system (error " << GetLastError() << ")";
    }
    EXPECT_TRUE(isLink(junction));
    EXPECT_FALSE(isLink(target));
    const auto identity = fileIdentity(junction);
    ASSERT_TRUE(identity) << identity.error().text();
    EXPECT_NE(*identity, fileIdentity(target).value());
    EXPECT_TRUE(fileState(junction));
}

// Wine serves FileIdInfo (the inode in the low 8 bytes, as NTFS's file reference), so the 64-bit
// fallback does not run here; ReFS's full 128-bit ids need a Dev Drive.
TEST(FileSystemWindows, IdentityReachedThroughAnyNameOfTheFileIsOne) {
    const TempFolder folder;
    const auto file = folder.write("Long file name of the report.txt");
    std::wstring shortName(MAX_PATH, L'\0');
    shortName.resize(GetShortPathNameW(file.c_str(), shortName.data(), MAX_PATH));
    ASSERT_FALSE(shortName.empty());
    ASSERT_NE(fs::path(shortName).filename(), file.filename()) << "no short name was made";

    const auto identity = fileIdentity(file).value();
    EXPECT_TRUE(identity.known());
    for (const fs::path& name : {fs::path(shortName), folder.path() / "LONG FILE NAME OF THE REPORT.TXT",
                                 folder.path() / "long file name of the report.txt. ."}) {
        EXPECT_EQ(fileIdentity(name).value(), identity) << name;
        const auto stored = storedName(name);
        ASSERT_TRUE(stored) << name << ": " << stored.error().text();
        EXPECT_EQ(*stored, file.filename()) << name;
    }
    for (const char* pattern : {"Long*.txt", "Long file name of the report.tx?", "Long<"}) {
        EXPECT_FALSE(storedName(folder.path() / pattern)) << pattern;
    }
}

TEST(FileSystemWindows, SameNameIgnoresLetterCaseOnly) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool same;
    };
    const Case cases[] = {
        {L"updater.exe", L"UPDATER.EXE", true},           {L"\u00C4rger.txt", L"\u00E4RGER.TXT", true},
        {L"\u0391\u03B2.txt", L"\u03B1\u0392.txt", true}, {L"stra\u00DFe", L"STRASSE", false},
        {L"updater.exe", L"updater.ex", false},           {L"updater.exe", L"updater.exe ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sameName(c.a, c.b), c.same) << fs::path(c.a) << " " << fs::path(c.b);
    }
}

// Scanners refuse with access denied and byte-range locks with lock violation; Wine shows neither, so
// each of the three errors is played here.
TEST(RetryWhileHeld, RetriesTheThreeHoldErrorsAndNothingElse) {
    for (const DWORD hold : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED, ERROR_LOCK_VIOLATION}) {
        int attempts = 0;
        EXPECT_EQ(win32::retryWhileHeld([&] { return ++attempts < 3 ? hold : ERROR_SUCCESS; }),
                  ERROR_SUCCESS);
        EXPECT_EQ(attempts, 3) << hold;
    }
    for (const DWORD other : {ERROR_ALREADY_EXISTS, ERROR_FILE_NOT_FOUND, ERROR_DISK_FULL}) {
        int attempts = 0;
        EXPECT_EQ(win32::retryWhileHeld([&] {
                      ++attempts;
                      return other;
                  }),
                  other);
        EXPECT_EQ(attempts, 1) << other;
    }
}

TEST(FileSystemWindows, MoveAndDeleteWaitForAHoldThatClears) {
    const TempFolder folder;
    const auto moved = folder.write("moved.txt", "m");
    const auto deleted = folder.write("deleted.txt", "d");
    struct Case {
        const char* name;
        fs::path held;
        std::function<Status()> operation;
    };
    const Case cases[] = {
        {"move", moved, [&] { return moveWithoutReplacing(moved, folder.path() / "target.txt"); }},
        {"delete", deleted, [&] { return deleteFile(deleted); }},
    };
    for (const auto& c : cases) {
        auto hold = holdWithoutDeleteSharing(c.held);
        ASSERT_TRUE(hold) << c.name;
        const std::jthread release([&hold] {
            std::this_thread::sleep_for(300ms);
            hold.reset();
        });
        const auto start = Clock::now();
        const auto result = c.operation();
        const auto took = Clock::now() - start;
        EXPECT_TRUE(result) << c.name << ": " << result.error().text();
        EXPECT_GE(took, 250ms) << c.name << ": it did not meet the hold";
        EXPECT_LT(took, 3s) << c.name;
        EXPECT_FALSE(fs::exists(c.held)) << c.name;
    }
    EXPECT_TRUE(fs::exists(folder.path() / "target.txt"));
}

TEST(FileSystemWindows, MoveGivesUpOnAHoldThatStays) {
    const TempFolder folder;
    const auto file = folder.write("held.txt", "h");
    const auto hold = holdWithoutDeleteSharing(file);
    ASSERT_TRUE(hold);
    const auto start = Clock::now();
    EXPECT_FALSE(moveWithoutReplacing(file, folder.path() / "target.txt"));
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 4900ms);
    EXPECT_LT(took, 8s);
    EXPECT_TRUE(fs::exists(file));
    EXPECT_FALSE(fs::exists(folder.path() / "target.txt"));
}

TEST(FileSystemWindows, DeleteClearsTheReadOnlyAttributeOfAHiddenFileToo) {
    const TempFolder folder;
    const auto file = folder.write("settings.ini", "s");
    ASSERT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
    const auto deleted = deleteFile(file);
    EXPECT_TRUE(deleted) << deleted.error().text();
    EXPECT_EQ(GetFileAttributesW(file.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Readers, deleters and a second output file of the same name (a release writing one file through two of
// its names) may open the file while it is being written; the last one written wins.
TEST(FileSystemWindows, OutputFileSharesReadingWritingAndDeleting) {
    const TempFolder folder;
    const auto path = folder.path() / "out.bin";
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file) << file.error().text();
    ASSERT_TRUE(file->write(std::string_view("data")));
    const auto open = [&](DWORD access) {
        return win32::UniqueHandle(CreateFileW(path.c_str(), access,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                               nullptr, OPEN_EXISTING, 0, nullptr));
    };
    EXPECT_TRUE(open(GENERIC_READ));
    EXPECT_TRUE(open(DELETE));
    auto second = OutputFile::create(path);
    ASSERT_TRUE(second) << second.error().text();
    ASSERT_TRUE(second->write(std::string_view("second")));
    ASSERT_TRUE(file->flush());
    ASSERT_TRUE(file->close());
    ASSERT_TRUE(second->close());
    EXPECT_EQ(readFile(path), "second");
}

}  // namespace
}  // namespace qorvel::platform
