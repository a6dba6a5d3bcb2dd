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
#include "updater/extract/place_content.h"
#include "updater/extract/settle.h"
#include "updater/zip/test_archives.h"

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using testing::commitAndDrop;
using testing::FolderSnapshot;
using testing::placeContent;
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
        ASSERT_TRUE(placeContent(transaction, "app.exe", "new app"));
        ASSERT_TRUE(placeContent(transaction, fs::path("plugins") / "extra" / "new.dll", "new dll"));
    }

    // What the folder holds after update() was committed.
    [[nodiscard]] FolderSnapshot updated() const {
        FolderSnapshot items = before_;
        items["app.exe"].content = "new app";
        items["plugins"] = {.folder = true, .content = {}};
        items["plugins/extra"] = {.folder = true, .content = {}};
        items["plugins/extra/new.dll"] = {.content = "new dll"};
        return items;
    }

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
    ASSERT_TRUE(commitAndDrop(**transaction));
    EXPECT_EQ(snapshot(install()), updated());
    EXPECT_FALSE((*transaction)->rollback());
}

// A release that can't be recorded healthy would be rolled back by the next run: the commit fails with
// the transaction still open, nothing dropped, and its rollback brings the previous release back.
TEST_F(InstallTransactionTest, ARefusedHealthyRecordLeavesTheTransactionToRollBack) {
    auto transaction =
        InstallTransaction::begin(install(), {.beforeRecord = [](Journal::Kind kind) -> Status {
                                      return kind == Journal::Kind::healthy ? fail("磁盘已满") : Status{};
                                  }});
    ASSERT_TRUE(transaction);
    update(**transaction);
    ASSERT_TRUE((*transaction)->markComplete());
    const auto committed = (*transaction)->commit();
    ASSERT_FALSE(committed);
    EXPECT_EQ(committed.error().text(), "写入更新日志失败: 磁盘已满");
    EXPECT_FALSE((*transaction)->dropBackup());
    EXPECT_EQ(readFile(install() / backupFolderName / "files" / "app.exe"), "old app");
    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_EQ(snapshot(install()), before_);
}

#if !defined(_WIN32)
// An update killed at a point of its life is settled by the next run: rolled back unless it was declared
// healthy. Each row is a child process ended at that point, so the files keep their ids and times.
TEST_F(InstallTransactionTest, AKilledUpdateIsSettledByTheNextRun) {
    struct Case {
        const char* name;
        std::function<void(InstallTransaction&, const std::function<void()>& kill)> work;
        bool kept;
    };
    const auto complete = [](InstallTransaction& transaction) {
        update(transaction);
        ASSERT_TRUE(transaction.markComplete());
    };
    const std::vector<Case> cases{
        {"half-written",
         [](InstallTransaction& t, const auto& kill) {
             update(t);
             kill();
         },
         false},
        {"complete, never watched",
         [&](InstallTransaction& t, const auto& kill) {
             complete(t);
             kill();
         },
         false},
        {"healthy, the backup not dropped yet",
         [&](InstallTransaction& t, const auto& kill) {
             complete(t);
             ASSERT_TRUE(t.commit());
             kill();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install());
        folder_.write("install/app.exe", "old app");
        folder_.write("install/docs/readme.txt", "old readme");
        const auto end = testing::runKilledAtStep(1, [&](const auto& kill) {
            auto transaction = InstallTransaction::begin(install());
            if (transaction) {
                c.work(**transaction, kill);
            }
            return false;
        });
        ASSERT_EQ(end, testing::ChildEnd::killed);
        const auto settled = settleInterruptedUpdate(install());
        ASSERT_TRUE(settled) << settled.error().text();
        ASSERT_TRUE(*settled);
        EXPECT_EQ((*settled)->rolledBack, !c.kept);
        EXPECT_EQ(settledText(**settled),
                  c.kept ? "上次更新已完成，已保留新版本" : "上次更新未完成，已恢复旧版本");
        EXPECT_EQ(snapshot(install()), c.kept ? updated() : before_);
    }
}

// A rollback that the process's end cut short is finished by the next run, at whatever step it was cut.
TEST_F(InstallTransactionTest, AnInterruptedRollbackIsFinishedNextTime) {
    for (std::size_t step = 1;; ++step) {
        SCOPED_TRACE("killed at undo step " + std::to_string(step));
        fs::remove_all(install());
        folder_.write("install/app.exe", "old app");
        folder_.write("install/docs/readme.txt", "old readme");
        bool undoing = false;
        const auto end = testing::runKilledAtStep(step, [&](const auto& each) {
            auto transaction = InstallTransaction::begin(install(), {.after = [&](std::string_view) {
                                                             if (undoing) {
                                                                 each();
                                                             }
                                                         }});
            if (!transaction) {
                return false;
            }
            update(**transaction);
            undoing = (*transaction)->markComplete().has_value();
            return (*transaction)->rollback().has_value();
        });
        ASSERT_NE(end, testing::ChildEnd::failed);
        const auto settled = settleInterruptedUpdate(install());
        ASSERT_TRUE(settled) << settled.error().text();
        EXPECT_EQ(snapshot(install()), before_);
        if (end == testing::ChildEnd::finished) {
            EXPECT_GT(step, 3U);
            break;
        }
    }
}
#endif

// One file that can't be put back doesn't keep the others from coming back; the failure names it, and the
// journal stays so that the next updater run finishes the work.
TEST_F(InstallTransactionTest, RollbackGoesOnPastAStepThatFailsAndReportsIt) {
    folder_.write("install/b.txt", "old b");
    folder_.write("install/c.txt", "old c");
    before_ = snapshot(install());
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    for (const char* name : {"app.exe", "b.txt", "c.txt"}) {
        ASSERT_TRUE(placeContent(**transaction, name, "new"));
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
    ASSERT_TRUE(placeContent(**next, "app.exe", "newer app"));
    ASSERT_TRUE((*next)->markComplete());
    ASSERT_TRUE(commitAndDrop(**next));
    EXPECT_EQ(readFile(install() / "app.exe"), "newer app");
    EXPECT_EQ(readFile(kept), "an older app whose place is taken");
}

TEST_F(InstallTransactionTest, AFolderIsNeverMovedIntoTheBackup) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    const auto claimed = placeContent(**transaction, "docs", "new");
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error().text(),
              "创建/打开解压文件失败 '" + utf8Text(install() / "docs") + "': 已存在同名文件夹");
    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_EQ(snapshot(install()), before_);
}

// A second write of a path this update placed finds its file by identity: the backup keeps the original,
// within one placement and across two; a refused record for the second leaves the first and the
// original as they were for the rollback.
TEST_F(InstallTransactionTest, ASecondWriteOfAPlacedFileKeepsTheOriginalInTheBackup) {
    using Contents = std::vector<std::pair<fs::path, std::string_view>>;
    const Contents first{{"app.exe", "first new app"}};
    const Contents second{{"app.exe", "second new app"}};
    struct Case {
        const char* name;
        std::vector<Contents> placements;
        bool refuseLast;
        std::string placed;
    };
    const std::vector<Case> cases{
        {"two placements", {first, second}, false, "second new app"},
        {"one placement", {{first[0], second[0]}}, false, "second new app"},
        {"the second's record refused", {first, second}, true, "first new app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::size_t records = 0;
        auto transaction =
            InstallTransaction::begin(install(), {.beforeRecord = [&](Journal::Kind kind) -> Status {
                                          records += kind == Journal::Kind::placed ? 1 : 0;
                                          return c.refuseLast && records > 1 ? fail("磁盘已满") : Status{};
                                      }});
        ASSERT_TRUE(transaction);
        for (std::size_t i = 0; i < c.placements.size(); ++i) {
            EXPECT_EQ(testing::placeContents(**transaction, c.placements[i]).has_value(),
                      !c.refuseLast || i + 1 < c.placements.size());
        }
        EXPECT_EQ(readFile(install() / "app.exe"), c.placed);
        EXPECT_EQ(readFile(install() / backupFolderName / "files" / "app.exe"), "old app");
        records = 0;
        ASSERT_TRUE((*transaction)->rollback());
        EXPECT_EQ(snapshot(install()), before_);
    }
}

// The backup never gives up a file it holds: a placement over a path whose old file would meet one
// already in the backup fails before anything moves, or its undo would put the stranger in the old
// file's place.
TEST_F(InstallTransactionTest, APlacementWhoseOldFileWouldMeetOneInTheBackupMovesNothing) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    folder_.write(fs::path("install") / backupFolderName / "files" / "app.exe", "a stranger in the backup");
    const auto placed = placeContent(**transaction, "app.exe", "new app");
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().text(), "创建/打开解压文件失败 '" + utf8Text(install() / "app.exe") +
                                         "': 移动旧文件到备份目录失败: 备份目录中已有同名文件");
    EXPECT_EQ(readFile(install() / "app.exe"), "old app");
}

#if !defined(_WIN32)
// A link that appears on the path after the plan (between the journal append and the rename) is met
// right before the rename: nothing goes through it. (Wine makes no symbolic links: natively only.)
TEST_F(InstallTransactionTest, ALinkThatAppearsBeforeTheRenameIsNotFollowed) {
    folder_.write("elsewhere/readme.txt", "a file the link reaches");
    bool swapped = false;
    auto transaction = InstallTransaction::begin(
        install(), {.after = [&](std::string_view step) {
            if (step == "move" && !swapped) {
                swapped = true;
                fs::rename(install() / "docs", folder_.path() / "docs");
                fs::create_directory_symlink(folder_.path() / "elsewhere", install() / "docs");
            }
        }});
    ASSERT_TRUE(transaction);
    const auto placed = placeContent(**transaction, fs::path("docs") / "readme.txt", "new readme");
    ASSERT_FALSE(placed);
    EXPECT_THAT(placed.error().text(), ::testing::HasSubstr("是链接或挂载点，更新不经过它"));
    EXPECT_EQ(readFile(folder_.path() / "elsewhere" / "readme.txt"), "a file the link reaches");
    EXPECT_EQ(testing::snapshot(folder_.path() / "elsewhere"),
              (FolderSnapshot{{"readme.txt", {.content = "a file the link reaches"}}}));
}
#endif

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
        return commit ? testing::commitAndDrop(**transaction).has_value()
                      : (*transaction)->rollback().has_value();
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
// Settle undoes only what the update placed: a file put in its place or changed after the update was
// killed (the user reinstalled, or edited it) stays, and the old file it would have replaced is kept.
TEST_F(InstallTransactionTest, FilesChangedAfterAnInterruptedUpdateAreLeftAsTheyAre) {
    folder_.write("install/config.ini", "old config");
    const auto killed = testing::runKilledAtStep(1, [this](const auto& kill) {
        auto transaction = InstallTransaction::begin(install());
        const std::vector<std::pair<fs::path, std::string_view>> files{
            {"app.exe", "new app.exe"},
            {"config.ini", "new config.ini"},
            {"added.txt", "new added.txt"},
            {"untouched.txt", "new untouched.txt"}};
        if (!transaction || !testing::placeContents(**transaction, files)) {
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

// A reinstall after an update killed at any step of a placement survives the settle: the journal names
// each new file with its identity before it takes its place, so a file there that is not one of them
// is the user's, whether or not the update had got to that path.
TEST_F(InstallTransactionTest, AReinstallAfterAKillAtAnyStepOfAPlacementSurvives) {
    for (std::size_t step = 1;; ++step) {
        SCOPED_TRACE("killed at step " + std::to_string(step));
        fs::remove_all(install());
        folder_.write("install/app.exe", "old app");
        bool placing = false;
        const auto end = testing::runKilledAtStep(step, [&](const auto& each) {
            auto transaction = InstallTransaction::begin(install(), {.after = [&](std::string_view) {
                                                             if (placing) {
                                                                 each();
                                                             }
                                                         }});
            placing = true;
            const std::vector<std::pair<fs::path, std::string_view>> files{{"app.exe", "new app"},
                                                                           {"new.dll", "new dll"}};
            return transaction && testing::placeContents(**transaction, files);
        });
        ASSERT_NE(end, testing::ChildEnd::failed);
        if (end == testing::ChildEnd::finished) {
            EXPECT_GT(step, 3U);
            break;
        }
        for (const auto& [name, content] :
             {std::pair{"app.exe", "reinstalled app"}, {"new.dll", "reinstalled dll"}}) {
            fs::remove(install() / name);
            std::ofstream(install() / name, std::ios::binary) << content;
        }
        const auto settled = settleInterruptedUpdate(install());
        ASSERT_TRUE(settled) << settled.error().text();
        EXPECT_EQ(readFile(install() / "app.exe"), "reinstalled app");
        EXPECT_EQ(readFile(install() / "new.dll"), "reinstalled dll");
        const fs::path kept = install() / backupFolderName / "kept" / "0" / "app.exe";
        EXPECT_TRUE(!fs::exists(kept) || readFile(kept) == "old app");
    }
}
#endif

// A journal is outside input: any damage before its tail, a path that planning would not write, a kind
// it doesn't know, a journal of another format: settle changes nothing, not even what an earlier run put
// aside, and says why. Only a torn tail is the normal end of an interrupted run.
TEST_F(InstallTransactionTest, ADamagedOrForeignJournalChangesNothing) {
    using Kind = Journal::Kind;
    folder_.write("victim.txt", "a file beside the install folder");
    folder_.write("install/app.exe", "the user's app");
    folder_.write("install/.qorvel-update-backup/files/app.exe", "an old app in the backup");
    folder_.write("install/.qorvel-update-backup/aside/0", "an old file that was in use");
    folder_.write("install/.qorvel-update-backup/staged/3", "a staged file");
    const auto record = [](Kind kind, const char* path = "") {
        return Journal::encode({{.kind = kind, .path = fs::path(path)}});
    };
    const std::string header(Journal::header);
    const std::string moved = record(Kind::movedFile, "app.exe");
    const std::string folder = record(Kind::createdFolder, "docs");
    const std::string complete = record(Kind::complete);
    std::string zeroedMiddle = header + moved + folder + complete;
    zeroedMiddle.replace(header.size() + moved.size(), 8, std::string(8, '\0'));
    std::string flippedMiddle = header + moved + folder + complete;
    flippedMiddle[header.size() + moved.size() + 12] ^= 0x01;
    const std::string unknown = "X0 \n";
    const std::string unknownBlock = "#" + std::to_string(unknown.size()) + " 00000000\n" + unknown;
    struct Case {
        const char* name;
        std::string journal;
        const char* error;  // empty: a torn tail, settled
    };
    const std::vector<Case> cases{
        {"outside the folder", header + record(Kind::movedFile, "../victim.txt") + complete,
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"two levels up", header + moved + record(Kind::movedFile, "../../victim.txt"),
         "更新日志已损坏: 第 2 条记录无法识别"},
        {"absolute", header + record(Kind::movedFile, "/tmp/victim.txt"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"drive", header + record(Kind::movedFile, "C:/victim.txt"), "更新日志已损坏: 第 1 条记录无法识别"},
        {"stream", header + record(Kind::movedFile, "app.exe:secret"), "更新日志已损坏: 第 1 条记录无法识别"},
        {"device", header + record(Kind::movedFile, "docs/nul.txt"), "更新日志已损坏: 第 1 条记录无法识别"},
        {"backslash", header + record(Kind::movedFile, "docs\\..\\..\\victim.txt"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"a dot part", header + record(Kind::movedFile, "docs/./app.exe"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"the updater", header + record(Kind::movedFile, "updater.exe"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"the updater as Windows sees it", header + moved + record(Kind::movedFile, "sub/Updater.EXE. "),
         "更新日志已损坏: 第 2 条记录无法识别"},
        {"the backup itself", header + record(Kind::movedFile, ".qorvel-update-backup/files/app.exe"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"the journal with a trailing dot",
         header + record(Kind::movedFile, ".qorvel-update-backup./journal"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"the lock with a trailing dot", header + record(Kind::movedFile, ".QORVEL-update.lock."),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"zeros in the middle", zeroedMiddle, "更新日志已损坏: 第 2 条记录无法识别"},
        {"a flipped bit in the middle", flippedMiddle, "更新日志已损坏: 第 2 条记录无法识别"},
        {"unknown kind", header + moved + record(static_cast<Kind>('X')) + folder,
         "更新日志已损坏: 第 2 条记录无法识别"},
        {"unknown kind at the end", header + moved + record(static_cast<Kind>('X')),
         "更新日志已损坏: 第 2 条记录无法识别"},
        {"a path on a record without one", header + record(Kind::complete, "app.exe"),
         "更新日志已损坏: 第 1 条记录无法识别"},
        {"the earlier format", "qorvel-update-journal 2\nM7 app.exe 5bd8ac6a\n", "更新日志格式无法识别"},
        {"torn tail", header + moved + complete.substr(0, 5), ""},
        {"torn tail with a bad check", header + moved + unknownBlock, ""},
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
        // Nothing says the update placed the app.exe there: it stays, and the old one is kept.
        ASSERT_TRUE(settled) << settled.error().text();
        ASSERT_TRUE(*settled);
        EXPECT_EQ((*settled)->leftInPlace, std::vector<std::string>{"app.exe"});
        EXPECT_EQ(readFile(install() / "app.exe"), "the user's app");
        EXPECT_EQ(readFile(install() / backupFolderName / "kept" / "0" / "app.exe"),
                  "an old app in the backup");
        EXPECT_FALSE(fs::exists(install() / backupFolderName / "aside"));
        EXPECT_FALSE(fs::exists(install() / backupFolderName / "staged"));
        EXPECT_FALSE(fs::exists(install() / backupFolderName / "journal"));
        EXPECT_EQ(readFile(folder_.path() / "victim.txt"), "a file beside the install folder");
        fs::remove_all(install() / backupFolderName);
        folder_.write("install/.qorvel-update-backup/files/app.exe", "an old app in the backup");
        folder_.write("install/.qorvel-update-backup/aside/0", "an old file that was in use");
        folder_.write("install/.qorvel-update-backup/staged/3", "a staged file");
    }
}

// What stands at a record's path now decides what its undo may do: a file where the update made a folder
// stays, a backup folder that is a link is never followed, and a kept file from an earlier settle never
// stands in the way of this one's.
TEST_F(InstallTransactionTest, CraftedJournalsLeaveWhatIsNotTheUpdates) {
    using Kind = Journal::Kind;
    struct Case {
        const char* name;
        std::function<void()> arrange;
        std::vector<Journal::Record> records;
        const char* error;  // empty: settled
        std::function<void()> check;
    };
    const fs::path backup = install() / backupFolderName;
    const std::vector<Case> cases{
        {"a file where the update made a folder",
         [&] { folder_.write("install/plugins", "the user's file named like the folder"); },
         {{.kind = Kind::createdFolder, .path = "plugins"}},
         "",
         [&] { EXPECT_EQ(readFile(install() / "plugins"), "the user's file named like the folder"); }},
        {"a kept file in the way of this settle's",
         [&] {
             folder_.write("install/.qorvel-update-backup/kept/0/docs", "a file kept by an earlier settle");
             folder_.write("install/.qorvel-update-backup/files/docs/readme.txt", "an older readme");
         },
         {{.kind = Kind::movedFile, .path = "docs/readme.txt"}},
         "",
         [&] {
             EXPECT_EQ(readFile(install() / "docs" / "readme.txt"), "old readme");
             EXPECT_EQ(readFile(backup / "kept" / "1" / "docs" / "readme.txt"), "an older readme");
             EXPECT_EQ(readFile(backup / "kept" / "0" / "docs"), "a file kept by an earlier settle");
             // The next update goes through.
             auto next = InstallTransaction::begin(install());
             ASSERT_TRUE(next) << next.error().text();
             ASSERT_TRUE(placeContent(**next, "docs/readme.txt", "new readme"));
             ASSERT_TRUE(commitAndDrop(**next));
             EXPECT_EQ(readFile(install() / "docs" / "readme.txt"), "new readme");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(install());
        folder_.write("install/app.exe", "old app");
        folder_.write("install/docs/readme.txt", "old readme");
        c.arrange();
        folder_.write(fs::path("install") / backupFolderName / journalFileName,
                      std::string(Journal::header) + Journal::encode(c.records));
        const auto settled = settleInterruptedUpdate(install());
        ASSERT_TRUE(settled) << settled.error().text();
        c.check();
    }
}

#if !defined(_WIN32)
// A backup folder that is a link would take the undo outside the install folder: settle refuses it.
// (Wine makes no symbolic links: natively only.)
TEST_F(InstallTransactionTest, ABackupFolderThatIsALinkIsNeverFollowed) {
    folder_.write("elsewhere/files/victim.txt", "a file outside the install folder");
    folder_.write("elsewhere/journal",
                  std::string(Journal::header) +
                      Journal::encode({{.kind = Journal::Kind::movedFile, .path = "victim.txt"}}));
    folder_.write("install/victim.txt", "the user's victim.txt");
    fs::create_directory_symlink(folder_.path() / "elsewhere", install() / backupFolderName);
    const FolderSnapshot unchanged = snapshot(folder_.path());

    const auto settled = settleInterruptedUpdate(install());
    ASSERT_FALSE(settled);
    EXPECT_EQ(settled.error().text(), "处理上次未完成的更新失败 (未做任何修改): '" +
                                          utf8Text(install() / backupFolderName) +
                                          "' 是链接或挂载点，未处理");
    EXPECT_EQ(snapshot(folder_.path()), unchanged);
}
#endif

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
        const auto claimed = placeContent(**transaction, path, "new");
        ASSERT_FALSE(claimed);
        EXPECT_THAT(claimed.error().text(), ::testing::HasSubstr("'" + utf8Text(install() / link) +
                                                                 "' 是链接或挂载点，更新不经过它"));
    }
    ASSERT_TRUE((*transaction)->rollback());
    EXPECT_EQ(snapshot(folder_.path()), before_);

    folder_.write(fs::path("install") / backupFolderName / journalFileName,
                  std::string(Journal::header) + Journal::encode({{.kind = Journal::Kind::placed,
                                                                   .path = "link.txt",
                                                                   .state = platform::FileState{.size = 1},
                                                                   .staged = 0},
                                                                  {.kind = Journal::Kind::placed,
                                                                   .path = "linked/readme.txt",
                                                                   .state = platform::FileState{.size = 1},
                                                                   .staged = 1}}));
    const auto settled = settleInterruptedUpdate(install());
    ASSERT_FALSE(settled);
    EXPECT_THAT(settled.error().text(),
                ::testing::HasSubstr("恢复 'link.txt' 失败: 'link.txt' 是链接或挂载点，未处理"));
    EXPECT_EQ(readFile(folder_.path() / "elsewhere" / "readme.txt"), "a file the link reaches");
    EXPECT_TRUE(fs::is_symlink(install() / "link.txt"));
}

// An append cut short, zeroed or with its pages on the disk out of order ends the journal; the appends
// before it count, exactly. A torn append that a whole one follows is damage, not a tail.
TEST(Journal, ReadsWholeAppendsUpToATornTail) {
    testing::TempFolder folder("qorvel-journal");
    const fs::path file = folder.path() / "journal";
    platform::FileState state{.size = 1234, .lastWrite = 5678};
    state.identity.volume = 0x0102030405060708;
    state.identity.id[0] = 0xAB;
    state.identity.id[15] = 0xCD;
    const std::vector<Journal::Record> all{
        {.kind = Journal::Kind::createdFolder, .path = fs::path(u8"插件")},
        {.kind = Journal::Kind::movedFile, .path = fs::path(u8"插件/a b.dll")},
        {.kind = Journal::Kind::placed, .path = fs::path(u8"插件/a b.dll"), .state = state, .staged = 7},
        {.kind = Journal::Kind::complete}};
    {
        auto journal = Journal::create(file);
        ASSERT_TRUE(journal) << journal.error().text();
        ASSERT_TRUE(journal->append({all[0], all[1]}));
        ASSERT_TRUE(journal->append({all[2], all[3]}));
    }
    const std::string whole = readFile(file);
    EXPECT_TRUE(whole.starts_with("qorvel-update-journal 3\n#"));
    EXPECT_NE(whole.find("\nD6 \xE6\x8F\x92\xE4\xBB\xB6\nM14 "), std::string::npos);
    EXPECT_NE(whole.find("\nP14 \xE6\x8F\x92\xE4\xBB\xB6/a b.dll 7 "
                         "0102030405060708ab0000000000000000000000000000cd 1234 5678\nC0 \n"),
              std::string::npos);
    ASSERT_TRUE(Journal::read(file));
    EXPECT_EQ(*Journal::read(file), all);

    const std::size_t lastStart = whole.rfind('#');
    const std::string last = whole.substr(lastStart);
    const auto prefix = [&](std::size_t count) { return std::vector(all.begin(), all.begin() + count); };
    const std::size_t checkAt = whole.find(' ', lastStart) + 1;
    // The last append's later page reached the disk, its first did not.
    std::string outOfOrder = whole;
    outOfOrder.replace(lastStart, last.find("C0"), std::string(last.find("C0"), '\0'));
    struct Case {
        const char* name;
        std::string content;
        std::vector<Journal::Record> expected;
    };
    const std::vector<Case> tails{
        {"nothing yet", "", {}},
        {"header cut short", whole.substr(0, 10), {}},
        {"header and zeros", whole.substr(0, Journal::header.size()) + std::string(30, '\0'), {}},
        {"last append zeroed", whole.substr(0, lastStart) + std::string(last.size(), '\0'), prefix(2)},
        {"last append cut in its last record", whole.substr(0, whole.size() - 2), prefix(2)},
        {"last append cut in its length", whole.substr(0, lastStart + 2), prefix(2)},
        {"last append's pages out of order", outOfOrder, prefix(2)},
        {"last append's check wrong", whole.substr(0, checkAt) + "00000000" + whole.substr(checkAt + 8),
         prefix(2)},
    };
    for (const auto& [name, content, expected] : tails) {
        SCOPED_TRACE(name);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
        const auto records = Journal::read(file);
        ASSERT_TRUE(records) << records.error().text();
        EXPECT_EQ(*records, expected);
    }

    std::string tornInTheMiddle = outOfOrder + Journal::encode({{.kind = Journal::Kind::rollingBack}});
    std::ofstream(file, std::ios::binary | std::ios::trunc) << tornInTheMiddle;
    const auto damaged = Journal::read(file);
    ASSERT_FALSE(damaged);
    EXPECT_EQ(damaged.error().text(), "更新日志已损坏: 第 3 条记录无法识别");
}

}  // namespace
}  // namespace qorvel::updater
