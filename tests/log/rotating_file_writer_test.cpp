/*
 * Checks a log file that is renamed to a time-stamped copy when the next line would push it past
 * its size limit. The fixture gives the writer a temporary folder and a clock that moves when a
 * test advances it, so names of copies and their ages can be worked out beforehand. Tests write
 * lines of known length, then compare the live file and the sorted list of copies. Old copies are
 * cleared away separately from the write, so tests that count what was removed first let the
 * writer go out of scope.
 */
#include "log/rotating_file_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "log/rotated_files.h"
#include "log_test_support.h"

namespace qorvel::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testing::ManualClock;
using testing::readFile;
using testing::TempFolder;

// A line of exactly `length` bytes, the final line feed included.
std::string lineOf(std::size_t length, char fill = 'x') {
    // The length must be at least 1, which gives a lone line feed; 0 would wrap around to a huge
    // size.
    return std::string(length - 1, fill) + '\n';
}

class RotatingFileWriterTest : public ::testing::Test {
protected:
    RotationSettings settings(std::uint64_t maxBytes, std::size_t maxRotatedFiles = 5) {
        RotationSettings s;
        s.path = logPath_;
        s.maxBytes = maxBytes;
        s.maxRotatedFiles = maxRotatedFiles;
        // The writer takes both the stamp of a copy and the age of old copies from this clock, not
        // from the system's.
        s.now = clock_.source();
        return s;
    }

    // Rotated copies, oldest first, with their contents.
    std::vector<std::pair<std::string, std::string>> rotated() {
        auto files = listRotatedFiles(logPath_);
        // Sorting by the time parsed from the name gives tests a fixed order whatever order the
        // folder listing has.
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
        std::vector<std::pair<std::string, std::string>> named;
        for (const auto& file : files) {
            named.emplace_back(file.path.filename().string(), readFile(file.path));
        }
        return named;
    }

    // logPath_ is built from folder_, so folder_ has to be declared first.
    TempFolder folder_;
    fs::path logPath_ = folder_.path() / "app.log";
    ManualClock clock_{testing::exampleInstant()};
};

TEST_F(RotatingFileWriterTest, AnEventThatExactlyFillsTheFileStaysOneByteMoreRotates) {
    RotatingFileWriter writer(settings(100));
    ASSERT_TRUE(writer.write(lineOf(60, 'a')));
    // 60 + 40 bytes is exactly the limit of 100, which still fits.
    ASSERT_TRUE(writer.write(lineOf(40, 'b')));
    EXPECT_EQ(fs::file_size(logPath_), 100U);
    EXPECT_TRUE(rotated().empty());

    // One more byte would make 101, so the full file is moved aside first and the new line starts
    // an empty one.
    ASSERT_TRUE(writer.write(lineOf(1)));
    EXPECT_EQ(readFile(logPath_), "\n");
    const auto copies = rotated();
    ASSERT_EQ(copies.size(), 1U);
    // The stamp is in UTC, with dashes in the time because Windows file names can't contain
    // colons.
    EXPECT_EQ(copies[0].first, "app-2025-03-04T05-06-07.089.log");
    EXPECT_EQ(copies[0].second, lineOf(60, 'a') + lineOf(40, 'b'));
}

TEST_F(RotatingFileWriterTest, DropsAnEventLargerThanTheMaximumAndWritesTheNext) {
    RotatingFileWriter writer(settings(100));
    // 101 bytes would not fit even in an empty file, so rotating can't help. The event is refused
    // before the file is created, and the writer stays usable.
    EXPECT_FALSE(writer.write(lineOf(101)));
    EXPECT_FALSE(fs::exists(logPath_));
    ASSERT_TRUE(writer.write(lineOf(100)));
    EXPECT_EQ(readFile(logPath_), lineOf(100));
}

TEST_F(RotatingFileWriterTest, AppendsToAnExistingFileWithRoom) {
    // The file exists before the writer does, so its 50 bytes must count towards the limit: 50 +
    // 50 just fits.
    testing::writeFile(logPath_, lineOf(50, 'o'));
    RotatingFileWriter writer(settings(100));
    ASSERT_TRUE(writer.write(lineOf(50, 'n')));
    EXPECT_EQ(readFile(logPath_), lineOf(50, 'o') + lineOf(50, 'n'));
    EXPECT_TRUE(rotated().empty());
}

TEST_F(RotatingFileWriterTest, RotatesAnExistingFullFileAtTheFirstWrite) {
    testing::writeFile(logPath_, lineOf(90, 'o'));
    RotatingFileWriter writer(settings(100));
    // 90 + 20 is over 100, so the file left by an earlier writer becomes a copy, whole, before the
    // first line goes in.
    ASSERT_TRUE(writer.write(lineOf(20, 'n')));
    EXPECT_EQ(readFile(logPath_), lineOf(20, 'n'));
    const auto copies = rotated();
    ASSERT_EQ(copies.size(), 1U);
    EXPECT_EQ(copies[0].second, lineOf(90, 'o'));
}

TEST_F(RotatingFileWriterTest, KeepsTheFiveNewestRotatedFilesAfterTheSixthRotation) {
    {
        RotatingFileWriter writer(settings(10));
        for (char c = 'a'; c <= 'g'; ++c) {  // seven files: six rotations
            ASSERT_TRUE(writer.write(lineOf(10, c)));
            // Each line fills a file, so the copy of one line is stamped when the next is written.
            // Starting at 07.089 seconds, 'a' is moved aside at 08.589, 'b' at 10.089 and so on up
            // to 'f' at 16.089.
            clock_.advance(milliseconds(1500));
        }
    }  // the clean-up has finished once the writer is gone
    const auto copies = rotated();
    // Six copies were made and five are kept, so the one holding 'a' is gone and 'b' is the oldest
    // left.
    ASSERT_EQ(copies.size(), 5U);
    EXPECT_EQ(copies.front().first, "app-2025-03-04T05-06-10.089.log");
    EXPECT_EQ(copies.front().second, lineOf(10, 'b'));
    EXPECT_EQ(copies.back().first, "app-2025-03-04T05-06-16.089.log");
    EXPECT_EQ(copies.back().second, lineOf(10, 'f'));
    EXPECT_EQ(readFile(logPath_), lineOf(10, 'g'));
}

TEST_F(RotatingFileWriterTest, RemovesRotatedFilesOlderThanThirtyDays) {
    using std::chrono::hours;
    const auto copyAged = [&](hours age) {
        // The age is put into the name, since that is where a copy's time is read from; the file
        // itself has just been written.
        const fs::path path = rotatedName(logPath_, clock_.now() - age);
        testing::writeFile(path, "old\n");
        return path;
    };
    // One hour on either side of thirty days brackets the age limit.
    const fs::path tooOld = copyAged(hours(30 * 24 + 1));
    const fs::path recent = copyAged(hours(30 * 24 - 1));
    // Each of these misses one part of a copy's name: the stamp, the log's own stem, or its
    // extension. The last has an old date, so it would go if the extension were ignored.
    const fs::path unrelated[] = {folder_.path() / "app-notes.log",
                                  folder_.path() / "other-2025-03-04T05-06-07.089.log",
                                  folder_.path() / "app-2020-01-01T00-00-00.000.txt"};
    for (const auto& path : unrelated) {
        testing::writeFile(path, "keep\n");
    }
    // The file is already full, so the single write below rotates, and the end of the block waits
    // for the clean-up.
    testing::writeFile(logPath_, lineOf(10));
    {
        RotatingFileWriter writer(settings(10));
        ASSERT_TRUE(writer.write(lineOf(10)));
    }
    EXPECT_FALSE(fs::exists(tooOld));
    EXPECT_TRUE(fs::exists(recent));
    // The recent copy and the one just made. Two is well under the limit of five, so it was age
    // and not number that removed the third.
    EXPECT_EQ(rotated().size(), 2U);
    for (const auto& path : unrelated) {
        EXPECT_TRUE(fs::exists(path)) << path;
    }
}

TEST_F(RotatingFileWriterTest, RotationsWithinOneMillisecondKeepEveryCopy) {
    // The limit of 100 copies keeps the clean-up from taking any while the writer is still alive
    // and the copies are being listed.
    RotatingFileWriter writer(settings(10, 100));
    for (char c = 'a'; c <= 'd'; ++c) {
        ASSERT_TRUE(writer.write(lineOf(10, c)));
    }
    const auto copies = rotated();
    ASSERT_EQ(copies.size(), 3U);
    using Copy = std::pair<std::string, std::string>;
    EXPECT_EQ(copies[0], Copy("app-2025-03-04T05-06-07.089.log", lineOf(10, 'a')));
    // The clock stands still, so the second copy would get the first one's name. The writer moves
    // the stamp on by a millisecond, from .089 to .090 and then .091, instead of overwriting.
    EXPECT_EQ(copies[1], Copy("app-2025-03-04T05-06-07.090.log", lineOf(10, 'b')));
    EXPECT_EQ(copies[2], Copy("app-2025-03-04T05-06-07.091.log", lineOf(10, 'c')));
    EXPECT_EQ(readFile(logPath_), lineOf(10, 'd'));
}

TEST_F(RotatingFileWriterTest, ConcurrentWritersNeverInterleaveOrLoseLines) {
    constexpr int threads = 4;
    constexpr int linesPerThread = 300;
    {
        // The small size forces many rotations among 1200 lines, and the large count keeps every
        // copy for the check below.
        RotationSettings s = settings(2000, 100000);
        s.now = std::chrono::system_clock::now;  // many rotations within one millisecond
        RotatingFileWriter writer(std::move(s));
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t) {
            writers.emplace_back([&writer, t] {
                for (int i = 0; i < linesPerThread; ++i) {
                    // Lengths vary so that lines straddle any buffer boundary.
                    const std::string line =
                        std::to_string(t) + ":" + std::to_string(i) + ":" +
                        std::string(static_cast<std::size_t>(20 + (i * 7) % 90), 'a' + t) + "\n";
                    EXPECT_TRUE(writer.write(line));
                }
            });
        }
        // All threads must be joined before the block ends, because the writer they share is
        // destroyed there.
        for (auto& w : writers) {
            w.join();
        }
    }
    std::set<std::string> seen;
    // The live file counts too: the last lines have not been rotated.
    std::vector<fs::path> files = {logPath_};
    for (const auto& copy : listRotatedFiles(logPath_)) {
        files.push_back(copy.path);
    }
    for (const auto& file : files) {
        const std::string text = readFile(file);
        EXPECT_LE(text.size(), 2000U);
        for (const std::string& line : testing::linesOf(text)) {
            const auto first = line.find(':');
            const auto second = line.find(':', first + 1);
            ASSERT_NE(second, std::string::npos) << line;
            // A line reads thread:index:fill, and thread 2 fills with 'c'. Any other letter after
            // the second colon means that two lines were mixed.
            const char fill = static_cast<char>('a' + std::stoi(line.substr(0, first)));
            EXPECT_EQ(line.find_first_not_of(fill, second + 1), std::string::npos) << line;
            // "thread:index" is unique, so a failed insert means a line was written twice; the
            // total below shows that none is missing.
            EXPECT_TRUE(seen.insert(line.substr(0, second)).second) << line;
        }
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(threads * linesPerThread));
}

TEST_F(RotatingFileWriterTest, FailsWhileTheLogPathIsAFolderAndRecoversAfterwards) {
    fs::create_directory(logPath_);
    RotatingFileWriter writer(settings(100));
    const Status failed = writer.write(lineOf(10, 'a'));
    ASSERT_FALSE(failed);
    // The context is the writer's own text and can be compared exactly; the cause comes from the
    // system, so it merely has to be there.
    EXPECT_EQ(failed.error().context(), "打开日志文件失败");
    EXPECT_FALSE(failed.error().cause()->text().empty());

    fs::remove(logPath_);
    // The same writer tries to open the path again on the next write, so it needs no reset after a
    // failure.
    ASSERT_TRUE(writer.write(lineOf(10, 'b')));
    EXPECT_EQ(readFile(logPath_), lineOf(10, 'b'));
}

#if !defined(_WIN32)
// Windows keeps a folder with an open file in it; elsewhere it can go away under the writer.
TEST_F(RotatingFileWriterTest, AFailedRotationLosesOnlyThatEvent) {
    RotatingFileWriter writer(settings(10));
    ASSERT_TRUE(writer.write(lineOf(10, 'a')));
    // The writer still has the file open, but its path is gone. The next line needs a rotation, as
    // 10 + 10 is over 10, and that can't succeed.
    fs::remove_all(folder_.path());

    const Status failed = writer.write(lineOf(10, 'b'));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().context(), "轮转日志文件失败");

    fs::create_directories(folder_.path());
    // Once the folder is back the writer starts a fresh file. Line 'b' was reported as failed and
    // is not written later.
    ASSERT_TRUE(writer.write(lineOf(10, 'c')));
    EXPECT_EQ(readFile(logPath_), lineOf(10, 'c'));
}
#endif

}  // namespace
}  // namespace qorvel::log
