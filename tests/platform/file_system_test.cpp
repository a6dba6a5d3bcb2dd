/*
 * Tries the portable file calls on real files: a test that touches the disk makes a temporary
 * folder, sets up files in it, runs the call and looks at what is there afterwards. Two tests
 * build identities and states by hand instead, to get absent and constant ids whatever the file
 * system gives. Refusals are checked like successes: a call that can't do its work must give an
 * error.
 */
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::platform {
namespace {

namespace fs = std::filesystem;
using testing::readFile;
using testing::TempFolder;

// Sets every byte of the id to `fill`, so 0x00 and 0xFF give the two patterns that count as no id.
// The volume is set as well: a known volume alone doesn't make an identity known.
FileIdentity identityWithId(std::uint8_t fill) {
    FileIdentity identity{.volume = 7};
    identity.id.fill(fill);
    return identity;
}

TEST(FileIdentity, TellsNamesOfOneFileFromOtherFilesAndSurvivesARename) {
    const TempFolder folder;
    const auto file = folder.write("a.txt", "a");
    const auto other = folder.write("b.txt", "a");
    fs::create_hard_link(file, folder.path() / "second name.txt");

    const auto identity = fileIdentity(file);
    ASSERT_TRUE(identity) << identity.error().text();
    EXPECT_TRUE(identity->known());
    EXPECT_EQ(fileIdentity(folder.path() / "second name.txt").value(), *identity);
    EXPECT_NE(fileIdentity(other).value(), *identity);
    EXPECT_NE(fileIdentity(folder.path()).value(), *identity);

    ASSERT_TRUE(moveWithoutReplacing(file, folder.path() / "renamed.txt"));
    EXPECT_EQ(fileIdentity(folder.path() / "renamed.txt").value(), *identity);
    EXPECT_FALSE(fileIdentity(file));
}

// A file system without ids must never make two files look like one.
TEST(FileIdentity, AnUnknownOneEqualsNothingItselfIncluded) {
    for (const std::uint8_t fill : {0x00, 0xFF}) {
        const FileIdentity unknown = identityWithId(fill);
        EXPECT_FALSE(unknown.known()) << int{fill};
        // Comparing the object with itself rules out a plain memberwise comparison. Code that
        // looks an identity up by equality therefore finds no match for an unknown one.
        EXPECT_NE(unknown, unknown) << int{fill};
        EXPECT_NE(unknown, identityWithId(fill)) << int{fill};
    }
    FileIdentity known = identityWithId(0);
    // One set byte at the far end is enough to be known, so a check of the first bytes alone would
    // not do.
    known.id.back() = 1;
    EXPECT_TRUE(known.known());
    EXPECT_EQ(known, known);
    FileIdentity otherVolume = known;
    otherVolume.volume = 8;
    EXPECT_NE(known, otherVolume);
}

// One version of one file: an id shared by every file (some file systems give one constant id) or no id at
// all never makes another file, or the same file rewritten, pass for it.
TEST(FileState, OneVersionNeedsTheSameSizeAndTimeAndTheSameIdWhereThereIsOne) {
    FileIdentity constant = identityWithId(0x11);
    const FileState written{.identity = constant, .size = 10, .lastWrite = 100};
    FileIdentity other = constant;
    other.id[0] = 0x12;
    struct Case {
        const char* name;
        FileState state;
        bool same;
    };
    // An id counts only when both sides have one: 0x11 against 0x12 in the first byte differs
    // though size 10 and time 100 agree. A missing id leaves size and time to decide, so 10 and
    // 100 pass while 10 and 99 don't.
    const std::vector<Case> cases{
        {"itself", written, true},
        {"the constant id, another size", {.identity = constant, .size = 11, .lastWrite = 100}, false},
        {"the constant id, another time", {.identity = constant, .size = 10, .lastWrite = 101}, false},
        {"another id", {.identity = other, .size = 10, .lastWrite = 100}, false},
        {"no id, same size and time", {.identity = identityWithId(0), .size = 10, .lastWrite = 100}, true},
        {"no id, another time", {.identity = identityWithId(0xFF), .size = 10, .lastWrite = 99}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sameVersion(written, c.state), c.same);
        // The answer may not depend on which side lacks the id.
        EXPECT_EQ(sameVersion(c.state, written), c.same);
    }
}

TEST(FileState, ChangesWithTheContentOrTheLastWrite) {
    const TempFolder folder;
    const auto file = folder.write("a.txt", "first");
    const auto before = fileState(file);
    ASSERT_TRUE(before) << before.error().text();
    EXPECT_EQ(before->size, 5U);
    EXPECT_EQ(before->identity, fileIdentity(file).value());
    EXPECT_EQ(fileState(file).value(), *before);

    // Moving the time by an hour, instead of writing again at once, keeps the test independent of
    // how finely the file system stores times.
    fs::last_write_time(file, fs::last_write_time(file) - std::chrono::hours(1));
    const auto touched = fileState(file).value();
    EXPECT_NE(touched, *before);
    EXPECT_LT(touched.lastWrite, before->lastWrite);

    folder.write("a.txt", "second");
    EXPECT_EQ(fileState(file).value().size, 6U);
    EXPECT_FALSE(fileState(folder.path() / "missing"));
}

// Where the system makes symbolic links (not Wine 8, whose CreateSymbolicLinkW does nothing, nor the
// MinGW library, which has no create_symlink), a link is seen and given its own identity.
TEST(FileIdentity, OfALinkIsItsOwnNotItsTargets) {
    const TempFolder folder;
    const auto target = folder.write("target.txt", "t");
    const auto link = folder.path() / "link.txt";
    std::error_code error;
    fs::create_symlink(target, link, error);
    // A call may report success and still leave no link, so the path itself is looked at;
    // symlink_status doesn't follow a link to its target.
    if (error || !fs::is_symlink(fs::symlink_status(link))) {
        GTEST_SKIP() << "no symbolic links here";
    }
    EXPECT_TRUE(isLink(link));
    EXPECT_FALSE(isLink(target));
    EXPECT_FALSE(isLink(folder.path() / "missing"));
    const auto identity = fileIdentity(link);
    ASSERT_TRUE(identity) << identity.error().text();
    EXPECT_TRUE(identity->known());
    EXPECT_NE(*identity, fileIdentity(target).value());

    fs::remove(target);
    EXPECT_TRUE(isLink(link)) << "a broken link is a link too";
    EXPECT_TRUE(fileIdentity(link));
}

// The answer is the last part of the path without its folder. A missing file is an error, so the
// name asked for is not just handed back.
TEST(StoredName, IsTheNameOfWhatIsThere) {
    const TempFolder folder;
    const auto file = folder.write("Report.txt");
    EXPECT_EQ(storedName(file).value(), fs::path("Report.txt"));
    EXPECT_TRUE(sameName("Report.txt", "Report.txt"));
    EXPECT_FALSE(sameName("Report.txt", "Report.doc"));
    EXPECT_FALSE(storedName(folder.path() / "missing.txt"));
}

TEST(MoveWithoutReplacing, RefusesAnExistingTargetAndChangesNothing) {
    const TempFolder folder;
    const auto from = folder.write("from.txt", "new");
    const auto to = folder.write("to.txt", "old");
    EXPECT_FALSE(moveWithoutReplacing(from, to));
    EXPECT_EQ(readFile(from), "new");
    EXPECT_EQ(readFile(to), "old");
    EXPECT_FALSE(moveWithoutReplacing(folder.path() / "missing.txt", folder.path() / "any.txt"));
}

TEST(DeleteFile, RemovesReadOnlyFilesAndTakesNothingThereForDone) {
    const TempFolder folder;
    const auto plain = folder.write("plain.txt", "p");
    const auto readOnly = folder.write("read-only.txt", "r");
    // Takes the write permission from everyone; on Windows that sets the read-only attribute,
    // which makes a plain delete fail.
    fs::permissions(readOnly, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    for (const auto& path :
         {plain, readOnly, folder.path() / "missing.txt", folder.path() / "no folder" / "x"}) {
        // Success means that nothing is at the path afterwards, so a missing file and even a
        // missing parent folder pass too.
        const auto deleted = deleteFile(path);
        EXPECT_TRUE(deleted) << path << ": " << deleted.error().text();
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
    }
}

TEST(ReadFileUpTo, GivesTheWholeFileUpToTheLimitAndNothingPastIt) {
    const TempFolder folder;
    std::string large(3 * 65536 + 17, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // 65536 is no multiple of 251, so each 64 KiB piece starts at another point of the
        // pattern: the byte at 65536 is 25, not 0. A piece lost, repeated or swapped would show.
        large[i] = static_cast<char>(i % 251);
    }
    struct Case {
        std::string bytes;
        std::uint64_t limit;
        bool given;
    };
    // The limit is inclusive: 3 bytes pass with limit 3, and with limit 2 nothing is given rather
    // than the first 2 bytes. An empty file at limit 0 still gives its empty content.
    const Case cases[] = {
        {"", 0, true},
        {"abc", 3, true},
        {"abc", 2, false},
        {large, large.size(), true},
        {large, UINT64_MAX, true},
        {large, 65536, false},
    };
    for (const Case& c : cases) {
        const auto path = folder.write("f.bin", c.bytes);
        // Two levels: the outer result tells whether reading worked, the inner one whether the
        // file was within the limit. Too large is thus no error.
        const auto read = readFileUpTo(path, c.limit);
        ASSERT_TRUE(read) << read.error().text();
        ASSERT_EQ(read->has_value(), c.given) << c.bytes.size() << " bytes, limit " << c.limit;
        if (c.given) {
            EXPECT_TRUE(**read == c.bytes) << c.bytes.size() << " bytes";
        }
    }
}

TEST(ReadFileUpTo, FailsForWhatIsNoReadableFile) {
    const TempFolder folder;
    const auto missing = readFileUpTo(folder.path() / "missing.json", UINT64_MAX);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().text().starts_with("打开文件失败: ")) << missing.error().text();
    // On Linux a folder can be opened for reading and only the read fails, so checking the open
    // alone would not be enough.
    EXPECT_FALSE(readFileUpTo(folder.path(), UINT64_MAX)) << "a folder";
}

TEST(OutputFile, EmptiesAnExistingFileAndKeepsEveryWrite) {
    const TempFolder folder;
    const auto path = folder.write("out.bin", "old content that must go");
    auto file = OutputFile::create(path);
    ASSERT_TRUE(file) << file.error().text();
    const std::string big((3 * 65536) + 17, 'x');
    ASSERT_TRUE(file->write(std::string_view("head,")));
    ASSERT_TRUE(file->write(big));
    // Called between two writes to show that it neither moves the write position nor loses bytes.
    file->startWriteBack();
    ASSERT_TRUE(file->write(std::string_view(",tail")));
    ASSERT_TRUE(file->flush());
    ASSERT_TRUE(file->close());
    EXPECT_EQ(readFile(path), "head," + big + ",tail");

    EXPECT_FALSE(OutputFile::create(folder.path() / "no folder" / "out.bin"));
}

TEST(DurableLog, StartsEmptyAndKeepsAppendsInOrder) {
    const TempFolder folder;
    const auto path = folder.write("journal", "an earlier run's lines\n");
    auto log = DurableLog::create(path);
    ASSERT_TRUE(log) << log.error().text();
    ASSERT_TRUE(log->append("one\n"));
    ASSERT_TRUE(log->flush());
    ASSERT_TRUE(log->append("two\n"));
    // Read while the log is open and its second append unflushed: a line kept in a buffer of this
    // process would be missing here.
    EXPECT_EQ(readFile(path), "one\ntwo\n") << "an append reaches the system before any flush";
    ASSERT_TRUE(log->flush());
}

}  // namespace
}  // namespace qorvel::platform
