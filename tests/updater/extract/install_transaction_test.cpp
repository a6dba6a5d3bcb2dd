#include "updater/extract/install_transaction.h"

#include <gtest/gtest.h>

#include "support/temp_folder.h"
#include "updater/extract/folder_snapshot.h"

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
    std::ofstream(install() / backupFolderName / "journal", std::ios::app | std::ios::binary) << "R0 \n";
    freezeCopy();
    ASSERT_TRUE((*transaction)->rollback());

    auto next = InstallTransaction::begin(copy());
    ASSERT_TRUE(next) << next.error().text();
    ASSERT_TRUE((*next)->commit());
    EXPECT_EQ(snapshot(copy()), before_);
}

TEST_F(InstallTransactionTest, ABackupWithoutJournalHoldsNothingToRestore) {
    folder_.write(fs::path("install") / backupFolderName / "leftover.txt", "left by a finished commit");
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction) << transaction.error().text();
    ASSERT_TRUE((*transaction)->commit());
    EXPECT_EQ(snapshot(install()), before_);
}

}  // namespace
}  // namespace qorvel::updater
