#include "updater/extract/install_transaction.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "common/path_text.h"
#include "support/killed_child.h"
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

    // The install folder as a process killed right now would leave it. A copy reads the system's cache,
    // so it shows a killed process, not a power cut: what only a power cut loses is the journal's
    // business (its flushes), tested by the order of flushes and records.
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
    ASSERT_TRUE((*transaction)->markComplete());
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

// Every file written, but the new release's program never passed its start watch (the updater was killed
// or the power went during the watch): the next run brings back the previous release.
TEST_F(InstallTransactionTest, ACompleteButUnwatchedUpdateIsRolledBackNextTime) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    update(**transaction);
    ASSERT_TRUE((*transaction)->markComplete());
    freezeCopy();
    ASSERT_TRUE((*transaction)->rollback());

    const auto settled = settleInterruptedUpdate(copy());
    ASSERT_TRUE(settled) << settled.error().text();
    ASSERT_TRUE(*settled);
    EXPECT_TRUE((*settled)->rolledBack);
    EXPECT_EQ(snapshot(copy()), before_);
}

// Once the release is declared healthy it stays: a kill during the commit only leaves old files to drop.
TEST_F(InstallTransactionTest, AnUpdateKilledDuringItsCommitKeepsItsFilesNextTime) {
    bool healthy = false;
    bool frozen = false;
    auto transaction =
        InstallTransaction::begin(install(), {.after =
                                                  [&](std::string_view step) {
                                                      if (healthy && !frozen && step == "journal") {
                                                          freezeCopy();
                                                          frozen = true;
                                                      }
                                                  },
                                              .beforeRecord =
                                                  [&](Journal::Kind kind) {
                                                      healthy = healthy || kind == Journal::Kind::healthy;
                                                      return Status{};
                                                  }});
    ASSERT_TRUE(transaction);
    update(**transaction);
    ASSERT_TRUE((*transaction)->markComplete());
    ASSERT_TRUE((*transaction)->commit());
    ASSERT_TRUE(frozen);
    const FolderSnapshot committed = snapshot(install());

    const auto settled = settleInterruptedUpdate(copy());
    ASSERT_TRUE(settled) << settled.error().text();
    ASSERT_TRUE(*settled);
    EXPECT_FALSE((*settled)->rolledBack);
    EXPECT_EQ(settledText(**settled), "上次更新已完成，已保留新版本");
    EXPECT_EQ(snapshot(copy()), committed);
}

// A rollback that the process's end cut short is finished by the next update, even after completion.
TEST_F(InstallTransactionTest, AnInterruptedRollbackIsFinishedNextTime) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    update(**transaction);
    ASSERT_TRUE((*transaction)->markComplete());
    freezeCopy();
    std::ofstream(copy() / backupFolderName / "journal", std::ios::app | std::ios::binary)
        << Journal::encode({.kind = Journal::Kind::rollingBack});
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
    const fs::path kept = install() / backupFolderName / "kept" / "0" / "app.exe";
    EXPECT_EQ(readFile(kept), "an older app whose place is taken");
    EXPECT_FALSE(fs::exists(install() / backupFolderName / "journal"));

    // A second settle finds nothing to do, and the kept file stands in no later update's way: a release
    // that holds its name replaces app.exe and leaves the kept file alone.
    const auto again = settleInterruptedUpdate(install());
    ASSERT_TRUE(again) << again.error().text();
    EXPECT_FALSE(*again);
    auto next = InstallTransaction::begin(install());
    ASSERT_TRUE(next) << next.error().text();
    ASSERT_TRUE((*next)->claimFile("app.exe"));
    std::ofstream(install() / "app.exe", std::ios::binary) << "newer app";
    ASSERT_TRUE((*next)->markComplete());
    ASSERT_TRUE((*next)->commit());
    EXPECT_EQ(readFile(install() / "app.exe"), "newer app");
    EXPECT_EQ(readFile(kept), "an older app whose place is taken");
}

TEST_F(InstallTransactionTest, AFolderIsNeverMovedIntoTheBackup) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    const auto claimed = (*transaction)->claimFile("docs");
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().text(),
              "创建/打开解压文件失败 '" + utf8Text(install() / "docs") + "': 已存在同名文件夹");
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
        ASSERT_TRUE((*transaction)->fileWritten("app.exe"));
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

#if !defined(_WIN32)
// The steps an update takes, each a moment at which the updater may be killed. Each kill is a child
// process ended at that step, so the folder keeps its files' ids and times, as they are after a real kill.
class InstallCrashPoints : public ::testing::Test {
protected:
    // A fresh install folder per run.
    fs::path freshInstall() {
        const fs::path install = folder_.path() / ("install" + std::to_string(runs_++));
        folder_.write(install / "app.exe", "old app");
        folder_.write(install / "readonly.txt", "old read-only content");
        fs::permissions(install / "readonly.txt", fs::perms::owner_write, fs::perm_options::remove);
        folder_.write(install / "lib" / "core.dll", "old core");
        folder_.write(install / "plugins" / "user.db", "the user's data");
        folder_.write(install / "updater.exe", "the running updater");
        return install;
    }

    // The update as the updater makes it, every step of it (commit included when `commit`) a step of the
    // child; `rollback` instead rolls it back at the end.
    static bool update(const fs::path& install, const std::function<void()>& step, bool commit) {
        UpdateChannel channel(10000);
        auto transaction = testing::extractArchive(testing::testArchive("release.zip"), install, channel, {},
                                                   {.after = [&step](std::string_view) { step(); }});
        if (!transaction) {
            return false;
        }
        return commit ? (*transaction)->commit().has_value() : (*transaction)->rollback().has_value();
    }

    static FolderSnapshot withoutBackup(FolderSnapshot items) {
        std::erase_if(items, [](const auto& item) { return item.first.starts_with(backupFolderName); });
        return items;
    }

    static bool declaredHealthy(const fs::path& install) {
        const auto records = Journal::read(install / backupFolderName / journalFileName);
        return records && std::ranges::any_of(*records, [](const auto& record) {
                   return record.kind == Journal::Kind::healthy;
               });
    }

    testing::TempFolder folder_{"qorvel-crash-points"};
    int runs_ = 0;
};

// Settling the folder left by a kill at any step of the extraction or the commit gives one whole release,
// the previous or the new one, never a mix, and every file that was there before the update, the user's
// among them. Only a release declared healthy is kept.
TEST_F(InstallCrashPoints, AKillAtAnyStepOfTheUpdateOrItsCommitLeavesOneWholeRelease) {
    const fs::path whole = freshInstall();
    const FolderSnapshot previous = snapshot(whole);
    ASSERT_TRUE(update(
        whole, [] {}, true));
    const FolderSnapshot next = snapshot(whole);

    std::size_t kept = 0;
    std::size_t rolledBack = 0;
    for (std::size_t step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        const fs::path install = freshInstall();
        const auto end =
            testing::runKilledAtStep(step, [&](const auto& each) { return update(install, each, true); });
        ASSERT_NE(end, testing::ChildEnd::failed);
        if (end == testing::ChildEnd::finished) {
            break;
        }
        const bool healthy = declaredHealthy(install);
        const auto settled = settleInterruptedUpdate(install);
        ASSERT_TRUE(settled) << settled.error().text();
        ASSERT_TRUE(*settled);
        EXPECT_TRUE((*settled)->keptInBackup.empty());
        EXPECT_TRUE((*settled)->leftInPlace.empty());
        EXPECT_EQ((*settled)->rolledBack, !healthy);
        EXPECT_EQ(snapshot(install), healthy ? next : previous);
        (healthy ? kept : rolledBack) += 1;
    }
    EXPECT_GT(rolledBack, 10U);
    EXPECT_GT(kept, 0U);
}

// A kill during a rollback, or during the next run's settle of what a kill left, is settled by the run
// after it: the previous release again.
TEST_F(InstallCrashPoints, AKillDuringARollbackOrASettleLeavesThePreviousRelease) {
    const FolderSnapshot previous = snapshot(freshInstall());
    std::size_t rollbackKills = 0;
    for (std::size_t step = 1;; ++step) {
        SCOPED_TRACE("rollback killed at step " + std::to_string(step));
        const fs::path install = freshInstall();
        const auto end =
            testing::runKilledAtStep(step, [&](const auto& each) { return update(install, each, false); });
        ASSERT_NE(end, testing::ChildEnd::failed);
        if (end == testing::ChildEnd::finished) {
            break;
        }
        const auto settled = settleInterruptedUpdate(install);
        ASSERT_TRUE(settled) << settled.error().text();
        EXPECT_EQ(snapshot(install), previous);
        ++rollbackKills;
    }

    // Killed half-way through the extraction, then the next run's settle killed at each of its steps.
    std::size_t settleKills = 0;
    for (std::size_t step = 1;; ++step) {
        SCOPED_TRACE("settle killed at step " + std::to_string(step));
        const fs::path install = freshInstall();
        ASSERT_EQ(testing::runKilledAtStep(12, [&](const auto& each) { return update(install, each, true); }),
                  testing::ChildEnd::killed);
        const auto end = testing::runKilledAtStep(step, [&](const auto& each) {
            return settleInterruptedUpdate(install, [&each](std::string_view) { each(); }).has_value();
        });
        ASSERT_NE(end, testing::ChildEnd::failed);
        const auto settled = settleInterruptedUpdate(install);
        ASSERT_TRUE(settled) << settled.error().text();
        EXPECT_EQ(snapshot(install), previous);
        if (end == testing::ChildEnd::finished) {
            break;
        }
        ++settleKills;
    }
    EXPECT_GT(rollbackKills, 10U);
    EXPECT_GT(settleKills, 3U);
}
#endif

// Every file the extraction wrote is on the disk before the journal says the release is complete, and
// its written record comes after its flush: a power cut after the complete record loses no file.
TEST(InstallOrder, EveryFileIsFlushedBeforeItsWrittenRecordAndTheCompleteRecord) {
    testing::TempFolder folder("qorvel-flush-order");
    const fs::path install = folder.path() / "install";
    folder.write("install/app.exe", "old app");
    std::vector<std::string> events;
    UpdateChannel channel(10000);
    auto transaction =
        testing::extractArchive(testing::testArchive("release.zip"), install, channel, {},
                                {.after =
                                     [&](std::string_view step) {
                                         if (step.starts_with("flushed")) {
                                             events.emplace_back(step);
                                         }
                                     },
                                 .beforeRecord =
                                     [&](Journal::Kind kind) {
                                         events.push_back(std::string("record ") + static_cast<char>(kind));
                                         return Status{};
                                     }});
    ASSERT_TRUE(transaction) << transaction.error().text();
    const auto records = Journal::read(install / backupFolderName / journalFileName);
    ASSERT_TRUE(records) << records.error().text();

    const auto complete = std::ranges::find(events, "record C");
    ASSERT_NE(complete, events.end());
    std::size_t written = 0;
    for (const auto& record : *records) {
        if (record.kind != Journal::Kind::written) {
            continue;
        }
        SCOPED_TRACE(record.path.generic_string());
        ++written;
        const auto flushed = std::ranges::find(events, "flushed " + record.path.generic_string());
        ASSERT_NE(flushed, events.end());
        EXPECT_LT(flushed, complete);
        // The written records of a batch go into the journal together, after the batch's flushes.
        EXPECT_LT(flushed, std::ranges::find(flushed, events.end(), "record W"));
    }
    EXPECT_EQ(written, static_cast<std::size_t>(std::ranges::count(events, std::string("record W"))));
    EXPECT_GT(written, 5U);
    ASSERT_TRUE((*transaction)->rollback());
}

// No undo step runs unless the journal says on the disk that the update is being rolled back: otherwise
// a journal ending "complete" over a half-restored folder would make the next run drop the backup.
TEST_F(InstallTransactionTest, ARollbackWhoseRecordCantBeWrittenUndoesNothing) {
    bool refuse = false;
    auto transaction =
        InstallTransaction::begin(install(), {.beforeRecord = [&](Journal::Kind kind) -> Status {
                                      if (refuse && kind == Journal::Kind::rollingBack) {
                                          return fail("磁盘已满");
                                      }
                                      return {};
                                  }});
    ASSERT_TRUE(transaction);
    update(**transaction);
    ASSERT_TRUE((*transaction)->markComplete());
    const FolderSnapshot updated = snapshot(install());
    refuse = true;

    const auto rolledBack = (*transaction)->rollback();
    ASSERT_FALSE(rolledBack);
    EXPECT_EQ(rolledBack.error().text(), "恢复旧文件失败: 写入更新日志失败: 磁盘已满");
    EXPECT_EQ(snapshot(install()), updated);

    const auto settled = settleInterruptedUpdate(install());
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_EQ(snapshot(install()), before_);
}

#if !defined(_WIN32)
// Settle undoes only what the update wrote: a file put in its place or changed after the update was killed
// (the user reinstalled, or edited it) stays, and the old file it would have replaced is kept aside.
TEST_F(InstallTransactionTest, FilesChangedAfterAnInterruptedUpdateAreLeftAsTheyAre) {
    folder_.write("install/config.ini", "old config");
    const auto killed = testing::runKilledAtStep(1, [this](const auto& kill) {
        auto transaction = InstallTransaction::begin(install());
        const std::vector<fs::path> files{"app.exe", "config.ini", "added.txt", "untouched.txt"};
        if (!transaction || !(*transaction)->claimFiles(files)) {
            return false;
        }
        for (const auto& file : files) {
            std::ofstream(install() / file, std::ios::binary) << "new " << file.string();
        }
        if (!(*transaction)->filesWritten(files)) {
            return false;
        }
        kill();
        return false;
    });
    ASSERT_EQ(killed, testing::ChildEnd::killed);

    fs::remove(install() / "app.exe");  // reinstalled: another file now
    std::ofstream(install() / "app.exe", std::ios::binary) << "the reinstalled app";
    std::ofstream(install() / "config.ini", std::ios::binary | std::ios::app) << " and the user's edit";
    fs::remove(install() / "added.txt");
    std::ofstream(install() / "added.txt", std::ios::binary) << "the user's own added.txt";

    const auto settled = settleInterruptedUpdate(install());
    ASSERT_TRUE(settled) << settled.error().text();
    ASSERT_TRUE(*settled);
    EXPECT_EQ((*settled)->leftInPlace, (std::vector<std::string>{"added.txt", "config.ini", "app.exe"}));
    auto kept = (*settled)->keptInBackup;
    std::ranges::sort(kept);
    EXPECT_EQ(kept, (std::vector<std::string>{"app.exe", "config.ini"}));
    EXPECT_EQ(readFile(install() / "app.exe"), "the reinstalled app");
    EXPECT_EQ(readFile(install() / "config.ini"), "new config.ini and the user's edit");
    EXPECT_EQ(readFile(install() / "added.txt"), "the user's own added.txt");
    EXPECT_FALSE(fs::exists(install() / "untouched.txt"));  // the update's own: removed
    EXPECT_EQ(readFile(install() / backupFolderName / "kept" / "0" / "app.exe"), "old app");
    EXPECT_EQ(readFile(install() / backupFolderName / "kept" / "0" / "config.ini"), "old config");
}
#endif

// A journal is outside input: any damage before its tail, a path that could leave the install folder, a
// kind it doesn't know, a journal of another format: settle changes nothing and says why. Only a torn
// tail is the normal end of an interrupted run.
TEST_F(InstallTransactionTest, ADamagedOrForeignJournalChangesNothing) {
    using Kind = Journal::Kind;
    folder_.write("victim.txt", "a file beside the install folder");
    folder_.write("install/.qorvel-update-backup/files/app.exe", "an old app in the backup");
    const auto record = [](Kind kind, const char* path = "") {
        return Journal::encode({.kind = kind, .path = fs::path(path)});
    };
    const std::string header(Journal::header);
    const std::string moved = record(Kind::movedFile, "app.exe");
    const std::string added = record(Kind::newFile, "docs/readme.txt");
    const std::string complete = record(Kind::complete);
    std::string zeroedMiddle = header + moved + added + record(Kind::newFile, "b.txt") + complete;
    zeroedMiddle.replace(header.size() + moved.size() + 4, 8, std::string(8, '\0'));
    std::string flippedMiddle = header + moved + added + complete;
    flippedMiddle[header.size() + moved.size() + 2] ^= 0x01;
    struct Case {
        const char* name;
        std::string journal;
        const char* error;  // empty: a torn tail, settled
    };
    const std::vector<Case> cases{
        {"outside the folder", header + record(Kind::newFile, "../victim.txt") + complete,
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"two levels up", header + moved + record(Kind::movedFile, "../../victim.txt"),
         "更新日志已损坏: 第 2 条记录无法识别"},
        {"absolute", header + record(Kind::newFile, "/tmp/victim.txt"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"drive", header + record(Kind::newFile, "C:/victim.txt"), "更新日志已损坏: 第 1 条记录无法识别"},
        {"stream", header + record(Kind::newFile, "app.exe:secret"), "更新日志已损坏: 第 1 条记录无法识别"},
        {"device", header + record(Kind::newFile, "docs/nul.txt"), "更新日志已损坏: 第 1 条记录无法识别"},
        {"backslash", header + record(Kind::newFile, "docs\\..\\..\\victim.txt"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"the backup itself", header + record(Kind::newFile, ".qorvel-update-backup/files/app.exe"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"zeros in the middle", zeroedMiddle, "更新日志已损坏: 第 2 条记录无法识别"},
        {"a flipped bit in the middle", flippedMiddle, "更新日志已损坏: 第 2 条记录无法识别"},
        {"unknown kind", header + moved + record(static_cast<Kind>('X')) + added,
         "更新日志已损坏: 第 2 条记录无法识别"},
        {"unknown kind at the end", header + moved + record(static_cast<Kind>('X')),
         "更新日志已损坏: 第 2 条记录无法识别"},
        {"a path on a record without one", header + record(Kind::complete, "app.exe"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"the earlier format", "M7 app.exe\nC0 \n", "更新日志格式无法识别"},
        {"torn tail", header + moved + complete.substr(0, 5), ""},
    };
    const FolderSnapshot outside = snapshot(folder_.path());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        folder_.write(fs::path("install") / backupFolderName / journalFileName, c.journal);
        const FolderSnapshot unchanged = snapshot(folder_.path());
        const auto settled = settleInterruptedUpdate(install());
        if (*c.error != '\0') {
            ASSERT_FALSE(settled);
            EXPECT_EQ(settled.error().text(),
                      std::string("处理上次未完成的更新失败 (未做任何修改): ") + c.error);
            EXPECT_EQ(snapshot(folder_.path()), unchanged);
            continue;
        }
        ASSERT_TRUE(settled) << settled.error().text();
        EXPECT_EQ(readFile(install() / "app.exe"), "an old app in the backup");
        EXPECT_EQ(readFile(folder_.path() / "victim.txt"), "a file beside the install folder");
    }
}

// A journal that is there but can't be read (here a folder in its place; on Windows also a scanner that
// holds it) is not an empty one: settle would otherwise take every backup file for one no record names.
TEST_F(InstallTransactionTest, AJournalThatCantBeReadChangesNothing) {
    folder_.write("install/app.exe", "the new app");
    folder_.write("install/.qorvel-update-backup/files/app.exe", "an old app in the backup");
    fs::create_directories(install() / backupFolderName / journalFileName / "inside");
    const FolderSnapshot unchanged = snapshot(folder_.path());

    const auto settled = settleInterruptedUpdate(install());

    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().text(), "处理上次未完成的更新失败 (未做任何修改): 读取更新日志失败");
    EXPECT_EQ(snapshot(folder_.path()), unchanged);
}

// Links and junctions inside the install folder are never followed, moved or deleted: a claim through
// one fails and names it, and so does undoing a record at one.
TEST_F(InstallTransactionTest, ALinkOnThePathIsNeverFollowed) {
    folder_.write("elsewhere/readme.txt", "a file the link reaches");
    std::error_code noLinks;
    fs::create_directory_symlink(folder_.path() / "elsewhere", install() / "linked", noLinks);
    fs::create_symlink(folder_.path() / "elsewhere" / "readme.txt", install() / "link.txt", noLinks);
    if (noLinks || !fs::is_symlink(fs::symlink_status(install() / "linked"))) {
        GTEST_SKIP() << "no symbolic links here (Wine makes none): " << noLinks.message();
    }
    before_ = snapshot(folder_.path());
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    for (const auto& [path, link] : {std::pair{fs::path("linked") / "readme.txt", fs::path("linked")},
                                     std::pair{fs::path("link.txt"), fs::path("link.txt")}}) {
        SCOPED_TRACE(path.string());
        const auto claimed = (*transaction)->claimFile(path);
        ASSERT_FALSE(claimed);
        EXPECT_THAT(claimed.error().text(), ::testing::HasSubstr("'" + utf8Text(install() / link) +
                                                                 "' 是链接或挂载点，更新不经过它"));
    }
    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_EQ(snapshot(folder_.path()), before_);

    folder_.write(fs::path("install") / backupFolderName / journalFileName,
                  std::string(Journal::header) +
                      Journal::encode({.kind = Journal::Kind::newFile, .path = "link.txt"}) +
                      Journal::encode({.kind = Journal::Kind::newFile, .path = "linked/readme.txt"}));
    const auto settled = settleInterruptedUpdate(install());
    ASSERT_FALSE(settled);
    EXPECT_THAT(settled.error().text(),
                ::testing::HasSubstr("恢复 'link.txt' 失败: 'link.txt' 是链接或挂载点，未处理"));
    EXPECT_EQ(readFile(folder_.path() / "elsewhere" / "readme.txt"), "a file the link reaches");
    EXPECT_TRUE(fs::is_symlink(install() / "link.txt"));
}

// A record cut short or zeroed by a power cut ends the journal; what came before it counts, exactly.
TEST(Journal, ReadsWholeRecordsUpToATornTail) {
    testing::TempFolder folder("qorvel-journal");
    const fs::path file = folder.path() / "journal";
    platform::FileState state{.size = 1234, .lastWrite = 5678};
    state.identity.volume = 0x0102030405060708;
    state.identity.id[0] = 0xAB;
    state.identity.id[15] = 0xCD;
    const std::vector<Journal::Record> all{
        {.kind = Journal::Kind::createdFolder, .path = fs::path(u8"插件")},
        {.kind = Journal::Kind::movedFile, .path = fs::path(u8"插件/a b.dll")},
        {.kind = Journal::Kind::written, .path = fs::path(u8"插件/a b.dll"), .state = state},
        {.kind = Journal::Kind::complete}};
    {
        auto journal = Journal::create(file);
        ASSERT_TRUE(journal) << journal.error().text();
        ASSERT_TRUE(journal->append({all[0], all[1]}));
        ASSERT_TRUE(journal->flush());
        ASSERT_TRUE(journal->append({all[2], all[3]}));
        ASSERT_TRUE(journal->flush());
    }
    const std::string whole = readFile(file);
    EXPECT_TRUE(whole.starts_with("qorvel-update-journal 2\nD6 \xE6\x8F\x92\xE4\xBB\xB6 "));
    EXPECT_NE(whole.find("\nW14 \xE6\x8F\x92\xE4\xBB\xB6/a b.dll "
                         "0102030405060708ab0000000000000000000000000000cd 1234 5678 "),
              std::string::npos);
    ASSERT_TRUE(Journal::read(file));
    EXPECT_EQ(*Journal::read(file), all);

    const std::size_t lastStart = whole.rfind('C');
    const auto prefix = [&](std::size_t count) { return std::vector(all.begin(), all.begin() + count); };
    struct Case {
        const char* name;
        std::string content;
        std::vector<Journal::Record> expected;
    };
    const std::vector<Case> tails{
        {"nothing yet", "", {}},
        {"header cut short", whole.substr(0, 10), {}},
        {"header and zeros", whole.substr(0, Journal::header.size()) + std::string(30, '\0'), {}},
        {"last record zeroed", whole.substr(0, lastStart) + std::string(whole.size() - lastStart, '\0'),
         prefix(3)},
        {"last record cut in its check", whole.substr(0, whole.size() - 4), prefix(3)},
        {"last two records' write cut in the path", whole.substr(0, whole.find("W14") + 10), prefix(2)},
        {"last record's check wrong", whole.substr(0, whole.size() - 3) + "00\n", prefix(3)},
    };
    for (const auto& [name, content, expected] : tails) {
        SCOPED_TRACE(name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const auto records = Journal::read(file);
        ASSERT_TRUE(records) << records.error().text();
        EXPECT_EQ(*records, expected);
    }
}

}  // namespace
}  // namespace qorvel::updater
