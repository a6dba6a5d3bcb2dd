#include "updater/extract/install_transaction.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "updater/extract/extract_archive.h"
#include "updater/extract/folder_snapshot.h"
#include "updater/extract/install_lock.h"
#include "updater/extract/settle.h"
#include "updater/zip/test_archives.h"

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using testing::FolderSnapshot;
using testing::readFile;
using testing::snapshot;

class InstallTransactionTest : public ::testing::Test {
protected:
    InstallTransactionTest() {
        folder_.write("install/app.exe", "old app");
        folder_.write("install/docs/readme.txt", "old readme");
        before_ = snapshot(install());
    }

    [[nodiscard]] fs::path install() const { return folder_.path() / "install"; }
    [[nodiscard]] fs::path copy() const { return folder_.path() / "copy"; }

    // What an update writes: one replaced file, one new file in a new folder.
    static void update(InstallTransaction& transaction) {
        ASSERT_TRUE(transaction.claimFile("app.exe"));
        std::ofstream(transaction.installDir() / "app.exe") << "new app";
        ASSERT_TRUE(transaction.createFolders(fs::path("plugins") / "extra"));
        ASSERT_TRUE(transaction.claimFile(fs::path("plugins") / "extra" / "new.dll"));
        std::ofstream(transaction.installDir() / "plugins" / "extra" / "new.dll") << "new dll";
    }

    // The install folder as a process that ended right now would leave it.
    void freezeCopy() const { fs::copy(install(), copy(), fs::copy_options::recursive); }

    testing::TempFolder folder_{"qorvel-transaction"};
    FolderSnapshot before_;
};

TEST_F(InstallTransactionTest, RollbackRemovesNewFoldersAndRestoresOldFiles) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction) << transaction.error().text();
    update(**transaction);
    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_EQ(snapshot(install()), before_);
    EXPECT_FALSE((*transaction)->commit());  // finished once
}

TEST_F(InstallTransactionTest, CommitKeepsNewFilesAndDropsTheBackup) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    update(**transaction);
    (*transaction)->markComplete();
    ASSERT_TRUE((*transaction)->commit());
    EXPECT_EQ(readFile(install() / "app.exe"), "new app");
    EXPECT_FALSE(fs::exists(install() / backupFolderName));
    EXPECT_FALSE((*transaction)->rollback());
}

// An update whose process ended before all files were written is rolled back by the next one.
TEST_F(InstallTransactionTest, AnInterruptedHalfWrittenUpdateIsRolledBackNextTime) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    update(**transaction);
    freezeCopy();
    ASSERT_TRUE((*transaction)->rollback());

    auto next = InstallTransaction::begin(copy());
    ASSERT_TRUE(next) << next.error().text();
    ASSERT_TRUE((*next)->commit());
    EXPECT_EQ(snapshot(copy()), before_);
}

// Once every file was written the new install is whole: the next update only drops the old backup.
TEST_F(InstallTransactionTest, AnInterruptedCompleteUpdateKeepsItsFilesNextTime) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    update(**transaction);
    (*transaction)->markComplete();
    freezeCopy();
    const auto written = [&] {
        auto items = snapshot(copy());
        std::erase_if(items, [](const auto& item) { return item.first.starts_with(backupFolderName); });
        return items;
    }();
    ASSERT_TRUE((*transaction)->rollback());

    auto next = InstallTransaction::begin(copy());
    ASSERT_TRUE(next) << next.error().text();
    ASSERT_TRUE((*next)->commit());
    EXPECT_EQ(snapshot(copy()), written);
    EXPECT_EQ(readFile(copy() / "app.exe"), "new app");
}

// A rollback that the process's end cut short is finished by the next update, even after completion.
TEST_F(InstallTransactionTest, AnInterruptedRollbackIsFinishedNextTime) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    update(**transaction);
    (*transaction)->markComplete();
    freezeCopy();
    std::ofstream(copy() / backupFolderName / "journal", std::ios::app | std::ios::binary) << "R0 \n";
    ASSERT_TRUE((*transaction)->rollback());

    auto next = InstallTransaction::begin(copy());
    ASSERT_TRUE(next) << next.error().text();
    ASSERT_TRUE((*next)->commit());
    EXPECT_EQ(snapshot(copy()), before_);
}

// One file that can't be put back doesn't keep the others from coming back; the failure names it, and the
// journal stays so that the next updater run finishes the work.
TEST_F(InstallTransactionTest, RollbackGoesOnPastAStepThatFailsAndReportsIt) {
    folder_.write("install/b.txt", "old b");
    folder_.write("install/c.txt", "old c");
    before_ = snapshot(install());
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    for (const char* name : {"app.exe", "b.txt", "c.txt"}) {
        ASSERT_TRUE((*transaction)->claimFile(name));
        std::ofstream(install() / name) << "new";
    }
    fs::remove(install() / "b.txt");
    fs::create_directory(install() / "b.txt");  // something that is not the update's took b.txt's place

    const auto rolledBack = (*transaction)->rollback();
    ASSERT_FALSE(rolledBack);
    EXPECT_EQ(rolledBack.error().text(), "恢复旧文件失败: 恢复 'b.txt' 失败: 原位置是一个文件夹");
    EXPECT_EQ(readFile(install() / "app.exe"), "old app");
    EXPECT_EQ(readFile(install() / "c.txt"), "old c");
    EXPECT_TRUE(fs::exists(install() / backupFolderName / "journal"));

    fs::remove(install() / "b.txt");
    const auto settled = settleInterruptedUpdate(install());
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_EQ(snapshot(install()), before_);
}

// Files in the backup that no record accounts for (a journal cut short by a power cut) are never deleted:
// each goes back where its place is free, and stays in the backup where it is taken.
TEST_F(InstallTransactionTest, UnlistedBackupFilesGoBackWhenTheirPlaceIsFreeAndStayOtherwise) {
    const fs::path saved = fs::path("install") / backupFolderName / "files";
    folder_.write(saved / "docs" / "lost.txt", "an original whose record was lost");
    folder_.write(saved / "app.exe", "an older app whose place is taken");
    folder_.write(fs::path("install") / backupFolderName / "journal", std::string(12, '\0'));

    const auto settled = settleInterruptedUpdate(install());
    ASSERT_TRUE(settled) << settled.error().text();
    ASSERT_TRUE(*settled);
    EXPECT_TRUE((*settled)->rolledBack);
    EXPECT_EQ((*settled)->keptInBackup, std::vector<std::string>{"app.exe"});
    EXPECT_EQ(settledText(**settled),
              "上次更新未完成，已恢复旧版本；备份目录 .qorvel-update-backup 中保留了 1 "
              "个原位置已被占用的文件: app.exe");
    EXPECT_EQ(readFile(install() / "docs" / "lost.txt"), "an original whose record was lost");
    EXPECT_EQ(readFile(install() / "app.exe"), "old app");
    EXPECT_EQ(readFile(install() / backupFolderName / "files" / "app.exe"),
              "an older app whose place is taken");
    EXPECT_FALSE(fs::exists(install() / backupFolderName / "journal"));

    // The kept file doesn't stop the next update, which never replaces it.
    auto next = InstallTransaction::begin(install());
    ASSERT_TRUE(next) << next.error().text();
    const auto claimed = (*next)->claimFile("app.exe");
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().text(), "移动旧文件到备份目录失败: 备份目录中已有同名文件");
    ASSERT_TRUE((*next)->rollback());
    EXPECT_EQ(readFile(install() / "app.exe"), "old app");
    EXPECT_EQ(readFile(install() / backupFolderName / "files" / "app.exe"),
              "an older app whose place is taken");
}

TEST_F(InstallTransactionTest, AFolderIsNeverMovedIntoTheBackup) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    const auto claimed = (*transaction)->claimFile("docs");
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().text(), "已存在同名文件夹");
    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_EQ(snapshot(install()), before_);
}

// A second claim of a file this update wrote finds it by identity: the backup keeps the original.
TEST_F(InstallTransactionTest, ASecondClaimOfAWrittenFileKeepsTheOriginalInTheBackup) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    for (const char* content : {"first new app", "second new app"}) {
        ASSERT_TRUE((*transaction)->claimFile("app.exe"));
        std::ofstream(install() / "app.exe", std::ios::trunc) << content;
        (*transaction)->fileWritten("app.exe");
    }
    EXPECT_EQ(readFile(install() / backupFolderName / "files" / "app.exe"), "old app");
    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_EQ(snapshot(install()), before_);
}

TEST_F(InstallTransactionTest, NothingToSettleWithoutABackup) {
    const auto settled = settleInterruptedUpdate(install());
    ASSERT_TRUE(settled);
    EXPECT_FALSE(*settled);
}

TEST(InstallLock, ASecondHoldOnTheFolderFailsUntilTheFirstEnds) {
    testing::TempFolder folder("qorvel-lock");
    const fs::path install = folder.path() / "install";
    {
        auto first = lockInstallFolder(install);
        ASSERT_TRUE(first) << first.error().text();
        const auto second = lockInstallFolder(install);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().text().rfind("锁定安装目录失败 (另一个更新程序可能正在运行): ", 0), 0U)
            << second.error().text();
    }
    EXPECT_FALSE(fs::exists(install / installLockName));
    EXPECT_TRUE(lockInstallFolder(install));
}

// A real update, the folder copied after every step that changes the disk, as a power cut at that moment
// would leave it: settling any copy gives one whole release, the previous or the new one, never a mix,
// and every file that was there before the update, the user's among them.
TEST(InstallCrashPoints, SettlingTheFolderLeftAtAnyStepGivesOneWholeRelease) {
    testing::TempFolder folder("qorvel-crash-points");
    const fs::path install = folder.path() / "install";
    folder.write("install/app.exe", "old app");
    folder.write("install/readonly.txt", "old read-only content");
    fs::permissions(install / "readonly.txt", fs::perms::owner_write, fs::perm_options::remove);
    folder.write("install/lib/core.dll", "old core");
    folder.write("install/plugins/user.db", "the user's data");
    folder.write("install/updater.exe", "the running updater");
    const FolderSnapshot previous = snapshot(install);

    std::vector<fs::path> copies;
    const auto copyFolder = [&] {
        copies.push_back(folder.path() / ("copy" + std::to_string(copies.size())));
        fs::copy(install, copies.back(), fs::copy_options::recursive);
    };
    UpdateChannel channel(10000);
    auto transaction =
        testing::extractArchive(testing::testArchive("release.zip"), install, channel, {}, copyFolder);
    ASSERT_TRUE(transaction) << transaction.error().text();
    FolderSnapshot next = snapshot(install);
    std::erase_if(next, [](const auto& item) { return item.first.starts_with(backupFolderName); });
    ASSERT_TRUE((*transaction)->commit());
    ASSERT_EQ(snapshot(install), next);
    ASSERT_GT(copies.size(), 10U);

    std::size_t rolledBack = 0;
    for (const auto& copy : copies) {
        SCOPED_TRACE(copy.filename().string());
        const auto settled = settleInterruptedUpdate(copy);
        ASSERT_TRUE(settled) << settled.error().text();
        ASSERT_TRUE(*settled);
        EXPECT_TRUE((*settled)->keptInBackup.empty());
        EXPECT_EQ(snapshot(copy), (*settled)->rolledBack ? previous : next);
        rolledBack += (*settled)->rolledBack ? 1 : 0;
    }
    EXPECT_EQ(rolledBack,
              copies.size() - 1);  // only the copy taken after the last record keeps the new files
}

// A record cut short or zeroed by a power cut ends the journal; what came before it counts.
TEST(Journal, ReadsWholeRecordsUpToATornTail) {
    testing::TempFolder folder("qorvel-journal");
    const fs::path file = folder.path() / "journal";
    {
        auto journal = Journal::create(file);
        ASSERT_TRUE(journal) << journal.error().text();
        ASSERT_TRUE(journal->append({Journal::Kind::createdFolder, fs::path(u8"插件")}));
        ASSERT_TRUE(journal->append({Journal::Kind::movedFile, fs::path(u8"插件") / "a b.dll"}));
        ASSERT_TRUE(journal->append({Journal::Kind::complete, {}}));
    }
    EXPECT_EQ(readFile(file), "D6 \xE6\x8F\x92\xE4\xBB\xB6\nM14 \xE6\x8F\x92\xE4\xBB\xB6/a b.dll\nC0 \n");
    const std::vector<Journal::Record> all{{Journal::Kind::createdFolder, fs::path(u8"插件")},
                                           {Journal::Kind::movedFile, fs::path(u8"插件/a b.dll")},
                                           {Journal::Kind::complete, {}}};
    EXPECT_EQ(Journal::read(file), all);

    const std::string whole = readFile(file);
    const std::vector<std::pair<const char*, std::string>> tails{
        {"zeros", whole.substr(0, whole.size() - 4) + std::string(4, '\0')},
        {"cut in the path", whole.substr(0, whole.size() - 8)},
        {"length beyond the end", whole.substr(0, 10) + "M99 x\n"},
        {"unknown kind", whole.substr(0, whole.size() - 4) + "X0 \n"},
    };
    for (const auto& [name, content] : tails) {
        SCOPED_TRACE(name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const auto records = Journal::read(file);
        ASSERT_LT(records.size(), all.size());
        EXPECT_TRUE(std::equal(records.begin(), records.end(), all.begin()));
    }
}

}  // namespace
}  // namespace qorvel::updater
