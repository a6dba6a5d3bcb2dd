/*
 * Runs prepared ZIP archives against a small install folder made anew for each test and compares
 * the folder, the messages and the error texts with what is expected. A helper does the checking
 * pass and the extraction, then empties the channel into a list beside the resulting transaction.
 * That transaction owns the backup: committing it removes the backup, while rolling it back or
 * destroying it restores the old files. Most tests therefore compare a snapshot taken before the
 * run with one taken after it.
 */
#include "updater/extract/extract.h"

#include <gtest/gtest.h>

#include <vector>

#include "support/temp_folder.h"
#include "updater/extract/extract_archive.h"
#include "updater/extract/folder_snapshot.h"
#include "updater/extract/place_content.h"
#include "updater/zip/test_archives.h"

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using testing::FolderSnapshot;
using testing::readFile;
using testing::snapshot;
using testing::testArchive;

// Holds the transaction as well as the messages, so the new files stay in place only while the Run
// lives or once its transaction is committed.
struct Run {
    Result<std::unique_ptr<InstallTransaction>> result;
    std::vector<updateMessage> messages;
};

Run extract(const fs::path& archive, const fs::path& installDir, std::stop_token ctx = {}) {
    UpdateChannel channel(10000);  // nobody drains it while the extraction runs
    Run run{testing::extractArchive(archive, installDir, channel, ctx), {}};
    // tryReceive doesn't wait, so the loop ends at the first empty answer; nothing is sent any
    // more because the extraction has already returned.
    while (auto message = channel.tryReceive()) {
        run.messages.push_back(*message);
    }
    return run;
}

updateMessage statusMessage(std::string status, float progress) {
    return updateMessage{.status = std::move(status), .progress = progress};
}

// A path built from char8_t text is read as UTF-8 on every platform, while plain char text would
// go through the code page on Windows.
fs::path fromUtf8(std::string_view text) {
    return fs::path(std::u8string(text.begin(), text.end()));
}

void makeReadOnly(const fs::path& path) {
    fs::permissions(path, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
}

bool writable(const fs::path& path) {
    return (fs::status(path).permissions() & fs::perms::owner_write) != fs::perms::none;
}

// An assistant installed before the update: some files the release replaces, one it doesn't know, and
// the updater itself.
class ExtractUpdate : public ::testing::Test {
protected:
    ExtractUpdate() {
        folder_.write("install/app.exe", "old app");
        folder_.write("install/readonly.txt", "old read-only content");
        makeReadOnly(install() / "readonly.txt");
        folder_.write("install/keep.txt", "not in the release");
        folder_.write("install/updater.exe", "the running updater");
        folder_.write("install/lib/core.dll", "old core");
        // Taken last, so that it includes the read-only state set above; a test that changes the
        // folder afterwards has to take it again.
        before_ = snapshot(install());
    }

    [[nodiscard]] fs::path install() const { return folder_.path() / "install"; }

    testing::TempFolder folder_{"qorvel-extract"};
    FolderSnapshot before_;
};

// Covers replaced, added and untouched files in one run, then the commit. The old app.exe must
// still lie in the backup folder before the commit, and that folder must be gone after it.
TEST_F(ExtractUpdate, WritesTheReleaseAndKeepsTheBackupUntilCommit) {
    auto run = extract(testArchive("release.zip"), install());
    ASSERT_TRUE(run.result) << run.result.error().text();

    // 8000 bytes are 1000 repeats of the 8 characters "new app ", so the size and the first 16
    // characters together tell the new file from the old one.
    EXPECT_EQ(readFile(install() / "app.exe").size(), 8000U);
    EXPECT_EQ(readFile(install() / "app.exe").substr(0, 16), "new app new app ");
    EXPECT_EQ(readFile(install() / "readonly.txt"), "new read-only content");
    // The replaced file is read-only again after its content changed, whereas core.dll stays
    // writable.
    EXPECT_FALSE(writable(install() / "readonly.txt"));
    EXPECT_TRUE(writable(install() / "lib" / "core.dll"));
    EXPECT_EQ(readFile(install() / "updater.exe"), "the running updater");
    EXPECT_EQ(readFile(install() / "keep.txt"), "not in the release");
    EXPECT_EQ(readFile(install() / "_" / "rooted.txt"), "rooted");
    EXPECT_EQ(readFile(install() / fromUtf8("报告") / fromUtf8("说明.txt")), "gbk name");
    EXPECT_EQ(readFile(install() / fromUtf8("文档") / fromUtf8("中文.txt")), "utf-8 name");
    EXPECT_TRUE(fs::exists(install() / "empty.txt"));
    // This path is beside the install folder, not in it: no entry may climb out of the target.
    EXPECT_FALSE(fs::exists(folder_.path() / "evil.txt"));
    EXPECT_FALSE(fs::exists(install() / "tools"));
    EXPECT_FALSE(fs::exists(install() / backupFolderName / "planted.txt"));
    EXPECT_EQ(readFile(install() / backupFolderName / "files" / "app.exe"), "old app");

    ASSERT_GE(run.messages.size(), 2U);
    EXPECT_EQ(run.messages.front(), statusMessage("正在解压文件...", 0.0F));
    EXPECT_EQ(run.messages.back(), statusMessage("解压完成 9 个文件", 1.0F));

    ASSERT_TRUE(testing::commitAndDrop(**run.result));
    EXPECT_FALSE(fs::exists(install() / backupFolderName));
    EXPECT_EQ(readFile(install() / "app.exe").substr(0, 8), "new app ");
}

TEST_F(ExtractUpdate, RollbackAfterSuccessRestoresTheFolderExactly) {
    auto run = extract(testArchive("release.zip"), install());
    ASSERT_TRUE(run.result) << run.result.error().text();
    // Without this check a run that changed nothing would pass the comparison after the rollback
    // too.
    ASSERT_NE(snapshot(install()), before_);
    ASSERT_TRUE((*run.result)->rollback());
    EXPECT_EQ(snapshot(install()), before_);
}

TEST_F(ExtractUpdate, DroppingTheTransactionRollsBack) {
    // The returned Run is a temporary, so its transaction is destroyed at the end of this
    // statement, with neither commit nor rollback called.
    extract(testArchive("release.zip"), install());
    EXPECT_EQ(snapshot(install()), before_);
}

struct FailureCase {
    const char* archive;
    const char* error;  // the whole text, "%s" standing for the archive's path
};

// Replaces the first "%s" with the path in UTF-8, the encoding of the error texts; a text without
// "%s" comes back unchanged.
std::string expandedError(std::string text, const fs::path& archive) {
    if (const auto at = text.find("%s"); at != std::string::npos) {
        const auto utf8 = archive.u8string();
        text.replace(at, 2, std::string(utf8.begin(), utf8.end()));
    }
    return text;
}

// A broken or oversized release is found before anything is written: not even the extraction's first
// message goes out.
TEST_F(ExtractUpdate, ABrokenArchiveIsFoundBeforeAnythingIsWritten) {
    const std::vector<FailureCase> cases = {
        {"broken_middle.zip", "解压文件内容失败 'data/broken.txt': CRC32 校验失败"},
        {"not_a_zip.zip", "打开 ZIP 文件失败 %s: 不是 ZIP 文件 (找不到中央目录结尾记录)"},
        {"encrypted.zip", "打开ZIP内文件失败 'secret.txt': 不支持加密的文件"},
        {"overlapping.zip",
         "打开 ZIP 文件失败 %s: ZIP 文件中的条目数据互相重叠 ('copy00.bin', 'copy01.bin')"},
    };
    for (const auto& failure : cases) {
        const fs::path archive = testArchive(failure.archive);
        // All cases use the same install folder, which works because each failure must leave it
        // equal to the first snapshot.
        auto run = extract(archive, install());
        ASSERT_FALSE(run.result) << failure.archive;
        EXPECT_EQ(run.result.error().text(), expandedError(failure.error, archive));
        EXPECT_EQ(snapshot(install()), before_) << failure.archive;
        EXPECT_TRUE(run.messages.empty());
    }
}

TEST_F(ExtractUpdate, ADeclaredSizeBeyondTheFreeSpaceFailsBeforeAnyEntryIsRead) {
    auto run = extract(testArchive("huge_declared.zip"), install());
    ASSERT_FALSE(run.result);
    // rfind with position 0 matches only at the very start, which makes it a prefix test; the
    // sizes that follow depend on the disk and are left open.
    EXPECT_EQ(run.result.error().text().rfind("安装目录所在磁盘空间不足: 需要 ", 0), 0U)
        << run.result.error().text();
    EXPECT_EQ(snapshot(install()), before_);
}

// A file can't take the place of a folder: the user's files in it stay, and so does everything else.
TEST_F(ExtractUpdate, AFileNamedLikeAFolderFailsAndLosesNothing) {
    folder_.write("install/plugins/user.db", "the user's data");
    // The fixture's snapshot predates the plugins folder, so it is taken again to include the
    // user's file.
    before_ = snapshot(install());
    // In the first case the folder is already on the disk, put there by the test; the folder "a"
    // of the second is not, and it must be gone again after the failure.
    for (const auto& [archive, folder] :
         {std::pair{"file_over_folder.zip", "plugins"}, std::pair{"folder_then_file.zip", "a"}}) {
        auto run = extract(testArchive(archive), install());
        ASSERT_FALSE(run.result) << archive;
        const auto path = (install() / folder).u8string();
        EXPECT_EQ(run.result.error().text(),
                  "创建/打开解压文件失败 '" + std::string(path.begin(), path.end()) + "': 已存在同名文件夹");
        EXPECT_EQ(snapshot(install()), before_) << archive;
    }
}

TEST_F(ExtractUpdate, AFolderThatCantBeMadeFailsAndRestores) {
    // The folder has to go first, since a file can't be written under a name that a folder holds.
    fs::remove_all(install() / "lib");
    folder_.write("install/lib", "a file where the release has a folder");
    before_ = snapshot(install());
    auto run = extract(testArchive("release.zip"), install());
    ASSERT_FALSE(run.result);
    const auto lib = (install() / "lib").u8string();
    // Only the start is compared, because the reason after the colon comes from the system and
    // differs between platforms.
    EXPECT_EQ(
        run.result.error().text().rfind("创建目录失败 '" + std::string(lib.begin(), lib.end()) + "': ", 0),
        0U)
        << run.result.error().text();
    EXPECT_EQ(snapshot(install()), before_);
}

TEST_F(ExtractUpdate, CancellationStopsBeforeTheFirstFile) {
    // Prepared with a token that can't be stopped, so that the cancellation meets the extraction
    // and not the checks; the second half passes the stopped token to the checks, which report it
    // with a text of their own.
    auto prepared = prepareUpdate({}, testArchive("release.zip"), install());
    ASSERT_TRUE(prepared) << prepared.error().text();
    std::stop_source cancel;
    cancel.request_stop();
    UpdateChannel channel(100);
    auto transaction = extractUpdate(cancel.get_token(), channel, **prepared);
    ASSERT_FALSE(transaction);
    EXPECT_EQ(transaction.error().text(), "解压被取消: 操作已取消");
    EXPECT_EQ(snapshot(install()), before_);

    auto checked = prepareUpdate(cancel.get_token(), testArchive("release.zip"), install());
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().text(), "校验被取消: 操作已取消");
}

// With no files there is no share to compute from, yet the last message must still carry 1. After
// the commit the folder equals its first state, so no backup folder is left behind either.
TEST_F(ExtractUpdate, NothingToWriteStillEndsWithProgressOne) {
    auto run = extract(testArchive("nothing_to_write.zip"), install());
    ASSERT_TRUE(run.result) << run.result.error().text();
    EXPECT_EQ(run.messages.back(), statusMessage("解压完成 0 个文件", 1.0F));
    ASSERT_TRUE(testing::commitAndDrop(**run.result));
    EXPECT_EQ(snapshot(install()), before_);
}

TEST_F(ExtractUpdate, TheLastOfTwoEqualNamesWinsAndTheOldFileComesBack) {
    auto run = extract(testArchive("duplicate.zip"), install());
    ASSERT_TRUE(run.result) << run.result.error().text();
    EXPECT_EQ(readFile(install() / "app.exe"), "second");
    // The second entry replaced the first one's file, but the rollback must bring back the content
    // from before the update, not that of the first entry.
    ASSERT_TRUE((*run.result)->rollback());
    EXPECT_EQ(snapshot(install()), before_);
}

TEST_F(ExtractUpdate, QuotesAroundTheInstallFolderAreIgnored) {
    // The quotes become part of the path handed over; the file is then looked up under the
    // unquoted folder, so a folder with quotes in its name would fail the test.
    const auto quoted = "\"" + install().string() + "\"";
    auto run = extract(testArchive("release.zip"), quoted);
    ASSERT_TRUE(run.result) << run.result.error().text();
    EXPECT_EQ(readFile(install() / "_" / "rooted.txt"), "rooted");
    ASSERT_TRUE(testing::commitAndDrop(**run.result));
}

}  // namespace
}  // namespace qorvel::updater
