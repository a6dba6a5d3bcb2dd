// What reaches the disk, and in which order, watched at the system calls themselves: this program is
// linked with the sync, rename, unlink and flock calls wrapped (-Wl,--wrap), so a step that skips a sync
// or takes it in the wrong order fails here whatever the code reports of itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "updater/extract/extract_archive.h"
#include "updater/extract/folder_snapshot.h"
#include "updater/extract/install_lock.h"
#include "updater/extract/place_content.h"
#include "updater/extract/settle.h"
#include "updater/zip/test_archives.h"

namespace {

struct SystemCalls {
    std::vector<std::string> events;
    // Called before the real call; a non-zero errno fails it instead.
    std::function<int(const std::string& from, const std::string& to)> beforeRename;
    std::function<void()> beforeFlock;
};

SystemCalls& calls() {
    static SystemCalls instance;
    return instance;
}

std::string pathOf(int fd) {
    std::string path(4096, '\0');
    const ssize_t length =
        ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.data(), path.size());
    path.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return path;
}

void recordSync(int fd) {
    struct stat status {};
    ::fstat(fd, &status);
    calls().events.push_back("sync " + pathOf(fd) + " " + std::to_string(status.st_size));
}

}  // namespace

extern "C" {
int __real_fdatasync(int fd);
int __real_fsync(int fd);
int __real_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags);
int __real_unlink(const char* path);
int __real_flock(int fd, int operation);
int __real_syncfs(int fd);

int __wrap_fdatasync(int fd) {
    recordSync(fd);
    return __real_fdatasync(fd);
}

int __wrap_fsync(int fd) {
    recordSync(fd);
    return __real_fsync(fd);
}

int __wrap_syncfs(int fd) {
    calls().events.push_back("syncfs " + pathOf(fd));
    return __real_syncfs(fd);
}

int __wrap_renameat2(int fromDir, const char* from, int toDir, const char* to, unsigned int flags) {
    if (calls().beforeRename) {
        if (const int refused = calls().beforeRename(from, to)) {
            errno = refused;
            return -1;
        }
    }
    calls().events.push_back(std::string("rename ") + from + " " + to);
    return __real_renameat2(fromDir, from, toDir, to, flags);
}

int __wrap_unlink(const char* path) {
    calls().events.push_back(std::string("unlink ") + path);
    return __real_unlink(path);
}

int __wrap_flock(int fd, int operation) {
    if (calls().beforeFlock) {
        calls().beforeFlock();
    }
    return __real_flock(fd, operation);
}
}

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;

class Durability : public ::testing::Test {
protected:
    Durability() {
        folder_.write("install/app.exe", "old app");
        folder_.write("install/lib/core.dll", "old core");
        calls() = {};
    }
    ~Durability() override { calls() = {}; }

    [[nodiscard]] fs::path install() const { return folder_.path() / "install"; }
    [[nodiscard]] std::string journal() const {
        return (install() / backupFolderName / journalFileName).string();
    }

    // The position of the first event that starts with `prefix` and satisfies `also`, from `from` on.
    [[nodiscard]] static std::size_t find(const std::string& prefix, std::size_t from = 0,
                                          const std::function<bool(const std::string&)>& also = {}) {
        const auto& events = calls().events;
        for (std::size_t i = from; i < events.size(); ++i) {
            if (events[i].starts_with(prefix) && (!also || also(events[i]))) {
                return i;
            }
        }
        return events.size();
    }

    // The first sync of the journal after which it holds at least `bytes`: what made them durable.
    [[nodiscard]] std::size_t journalSynced(std::size_t bytes) const {
        return find("sync " + journal() + " ", 0, [&](const std::string& event) {
            return std::stoull(event.substr(event.rfind(' ') + 1)) >= bytes;
        });
    }

    testing::TempFolder folder_{"qorvel-durability"};
};

// A placement as the journal holds it: where its block ends, its staging number, its path.
struct PlacedRecord {
    std::size_t blockEnd;
    std::string staged;
    std::string path;
};

std::vector<PlacedRecord> placedRecords(const std::string& journal, std::size_t& completeBlockEnd) {
    std::vector<PlacedRecord> placed;
    std::size_t at = Journal::header.size();
    while (at < journal.size()) {
        const std::size_t lineEnd = journal.find('\n', at);
        const std::size_t end = lineEnd + 1 + std::stoull(journal.substr(at + 1));
        for (std::size_t line = lineEnd + 1; line < end; line = journal.find('\n', line) + 1) {
            if (journal[line] == 'C') {
                completeBlockEnd = end;
            }
            if (journal[line] != 'P') {
                continue;
            }
            const std::size_t blank = journal.find(' ', line);
            const std::size_t length = std::stoull(journal.substr(line + 1, blank - line - 1));
            const std::size_t stagedAt = blank + 1 + length + 1;
            placed.push_back({end, journal.substr(stagedAt, journal.find(' ', stagedAt) - stagedAt),
                              journal.substr(blank + 1, length)});
        }
        at = end;
    }
    return placed;
}

// Each new file is synced under its staging name before the journal append that names it is synced, and
// that before the file's rename into place; the file system is synced after the renames, before the
// complete record is synced; the healthy record is synced before the first old file is deleted.
TEST_F(Durability, EachFileIsOnTheDiskBeforeTheJournalNamesItAndTakesItsPlace) {
    UpdateChannel channel(10000);
    auto transaction = testing::extractArchive(testing::testArchive("release.zip"), install(), channel);
    ASSERT_TRUE(transaction) << transaction.error().text();
    std::size_t completeEnd = 0;
    const auto placed = placedRecords(testing::readFile(journal()), completeEnd);
    ASSERT_GT(placed.size(), 5U);
    const std::string staged = (install() / backupFolderName / "staged").string() + "/";
    std::size_t lastFolderSync = 0;
    for (const auto& record : placed) {
        SCOPED_TRACE(record.path);
        const std::size_t fileSynced = find("sync " + staged + record.staged + " ");
        const std::size_t named = journalSynced(record.blockEnd);
        const std::size_t renamed =
            find("rename " + staged + record.staged + " " + (install() / record.path).string());
        const std::size_t folderSynced = find("syncfs ", renamed);
        ASSERT_LT(renamed, calls().events.size());
        EXPECT_LT(fileSynced, named);
        EXPECT_LT(named, renamed);
        EXPECT_LT(renamed, folderSynced);
        lastFolderSync = std::max(lastFolderSync, folderSynced);
    }
    EXPECT_LT(lastFolderSync, journalSynced(completeEnd));

    ASSERT_TRUE(testing::commitAndDrop(**transaction));
    const std::size_t healthySynced = journalSynced(completeEnd + 1);
    const std::size_t firstOldFileDeleted =
        find("unlink " + (install() / backupFolderName / "files").string());
    ASSERT_LT(firstOldFileDeleted, calls().events.size());
    EXPECT_LT(healthySynced, firstOldFileDeleted);
}

// The journal's own entry reaches the disk with it: its folder is synced once it is made.
TEST_F(Durability, TheJournalsFolderIsSyncedWhenItIsMade) {
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction) << transaction.error().text();
    const std::size_t journalSync = find("sync " + journal() + " ");
    EXPECT_LT(find("syncfs " + (install() / backupFolderName).string(), journalSync), calls().events.size());
}

// A rename back that fails during a rollback is reported, never taken for done: the journal stays for the
// next run, which finishes the work.
TEST_F(Durability, AFailedRenameBackIsReportedAndTheJournalStays) {
    const auto before = testing::snapshot(install());
    auto transaction = InstallTransaction::begin(install());
    ASSERT_TRUE(transaction);
    ASSERT_TRUE(testing::placeContent(**transaction, "app.exe", "new app"));
    const std::string saved = (install() / backupFolderName / "files" / "app.exe").string();
    calls().beforeRename = [&](const std::string& from, const std::string&) {
        return from == saved ? EIO : 0;
    };

    const auto rolledBack = (*transaction)->rollback();
    ASSERT_FALSE(rolledBack);
    EXPECT_EQ(rolledBack.error().text(), "恢复旧文件失败: 恢复 'app.exe' 失败: Input/output error");
    EXPECT_TRUE(fs::exists(journal()));

    calls().beforeRename = {};
    const auto settled = settleInterruptedUpdate(install());
    ASSERT_TRUE(settled) << settled.error().text();
    EXPECT_EQ(testing::snapshot(install()), before);
}

// A holder that lets go between another's open and its lock unlinks the file that one opened: that one
// must not count a lock on an unlinked file, or a third would lock the name's new file beside it.
TEST_F(Durability, TwoUpdatersNeverHoldTheLockAtOnce) {
    std::optional<platform::ExclusiveLock> first;
    auto taken = lockInstallFolder(install());
    ASSERT_TRUE(taken) << taken.error().text();
    first.emplace(std::move(*taken));
    calls().beforeFlock = [&] {
        if (first) {
            first.reset();  // let go right between the second's open and its lock
        }
    };
    auto second = lockInstallFolder(install());
    calls().beforeFlock = {};
    ASSERT_TRUE(second) << second.error().text();
    EXPECT_FALSE(lockInstallFolder(install()));
    EXPECT_TRUE(fs::exists(install() / installLockName));
}

}  // namespace
}  // namespace qorvel::updater
