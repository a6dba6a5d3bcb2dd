/*
 * Checks how the raw name of an archive entry becomes the relative path it is written to, and when
 * extraction progress is recorded. A name is decoded by the entry's flag, each component is
 * cleaned, and the joined path is either resolved inside the folder or dropped. The tests take
 * these steps one by one and then run the whole plan over release.zip. Expected paths are exact
 * strings with backslashes, so a changed replacement character or a changed order of steps fails
 * here.
 */
#include "updater/extract/planning.h"

#include <gtest/gtest.h>

#include "updater/extract/extract_progress.h"
#include "updater/extract/path_component.h"
#include "updater/zip/test_archives.h"

namespace qorvel::updater {
namespace {

// Blanks and quotes at the ends go first, then each forbidden character inside becomes one "_": "
// a:b " gives "a_b", and "<>|?*" gives five underscores. Three quotes are trimmed to nothing, and
// an empty result becomes "_" so that a component always has a name.
TEST(SanitizePathComponent, TrimsReplacesAndNeverGivesADotName) {
    // The explicit length 16 (11 + 1 + 4) keeps the zero byte and the text after it in the string;
    // without it the case would be plain "updater.exe".
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" a:b ", "a_b"},
        {"\"\"\"", "_"},
        {"..", "_"},
        {".", "_"},
        {"", "_"},
        {"   ", "_"},
        {"<>|?*", "_____"},
        {"\"quoted name\"", "quoted name"},
        {"\xE3\x80\x80报告\xE3\x80\x80", "报告"},  // ideographic spaces at both ends
        {std::string("updater.exe\0.txt", 16), "updater.exe_.txt"},
        {"tab\tinside", "tab_inside"},
        {"...", "..."},
        // Names Windows takes for devices get a leading "_", in any case, with or without an extension.
        {"NUL", "_NUL"},
        {"con.txt", "_con.txt"},
        {"COM1", "_COM1"},
        {"LPT1.log", "_LPT1.log"},
        {"aux ", "_aux"},
        {"nul .txt", "_nul .txt"},
        {"Prn.tar.gz", "_Prn.tar.gz"},
        {"conout$", "_conout$"},
        {"com\xC2\xB9.txt", "_com\xC2\xB9.txt"},  // COM with a superscript one
        {"COM0", "_COM0"},
        {"COM10", "COM10"},
        {"CONSOLE.txt", "CONSOLE.txt"},
        {"nul_.txt", "nul_.txt"},
        {"xNUL", "xNUL"},
    };
    for (const auto& [component, expected] : cases) {
        EXPECT_EQ(sanitizePathComponent(component), expected) << component;
    }
}

// No value means the entry is not written at all. A ".." takes back the component before it, so
// "a/b/../c.txt" stays inside as "a\c.txt" while "a/../../x" climbs out and is dropped. The
// updater's name is refused at any depth, the backup folder's only at the top.
TEST(PlannedPath, DropsWhatLeavesTheFolderOrMustNotBeWritten) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
        {"../evil.txt", std::nullopt},
        {"..\\evil.txt", std::nullopt},
        {"C:\\evil.txt", std::nullopt},
        {"c:/evil.txt", std::nullopt},
        {"\\\\server\\share\\x", std::nullopt},
        {"//server/share/x", std::nullopt},
        {"..", std::nullopt},
        {"a/../../x", std::nullopt},
        {"sub/updater.exe", std::nullopt},
        {"UPDATER.EXE", std::nullopt},
        {"updater.exe. ", std::nullopt},  // Windows opens the updater itself for this name
        {".qorvel-update-backup/planted.txt", std::nullopt},
        {".QORVEL-UPDATE-BACKUP./planted.txt", std::nullopt},
        {"/rooted.txt", "_\\rooted.txt"},
        {"/../rooted.txt", "_\\rooted.txt"},
        {"a/b:c*d?.txt", "a\\b_c_d_.txt"},
        {"a/   /b.txt", "a\\_\\b.txt"},
        {"./a/./b.txt", "a\\b.txt"},
        {"a//b", "a\\b"},
        {"a/b/../c.txt", "a\\c.txt"},
        {"C:evil.txt", "C_evil.txt"},
        {"updater.exe.bak", "updater.exe.bak"},
        {"sub/.qorvel-update-backup/x", "sub\\.qorvel-update-backup\\x"},
        {"报告/说明.txt", "报告\\说明.txt"},
        {"dir/CON/x.txt", "dir\\_CON\\x.txt"},
        {".qorvel-update.lock", std::nullopt},
    };
    for (const auto& [name, expected] : cases) {
        EXPECT_EQ(plannedPath(name), expected) << name;
    }
}

// Bit 0x0800 is the ZIP flag for names stored as UTF-8.
zip::ZipEntry entryNamed(std::string name, bool utf8Flag) {
    zip::ZipEntry entry;
    entry.name = std::move(name);
    entry.flags = utf8Flag ? 0x0800 : 0;
    return entry;
}

TEST(DecodeEntryName, FollowsTheUtf8Flag) {
    const std::string gbk = "\xB1\xA8\xB8\xE6/\xCB\xB5\xC3\xF7.txt";  // 报告/说明.txt
    const std::string utf8 = "文档/中文.txt";
    EXPECT_EQ(decodeEntryName(entryNamed(gbk, false)), "报告/说明.txt");
    EXPECT_EQ(decodeEntryName(entryNamed(utf8, true)), utf8);
    // Without the flag the bytes are GBK, whatever they were meant to be.
    EXPECT_NE(decodeEntryName(entryNamed(utf8, false)), utf8);
    // The byte FF can't occur in UTF-8; it becomes U+FFFD (EF BF BD) and the rest of the name is
    // kept.
    EXPECT_EQ(decodeEntryName(entryNamed("bad\xFF.txt", true)), "bad\xEF\xBF\xBD.txt");
    EXPECT_EQ(decodeEntryName(entryNamed("plain.txt", false)), "plain.txt");
}

TEST(PlanExtraction, KeepsArchiveOrderAndLeavesOutFoldersAndDroppedEntries) {
    const auto archive = zip::ZipArchive::open(testing::testArchive("release.zip"));
    ASSERT_TRUE(archive) << archive.error().text();
    const auto files = planExtraction(archive->entries());
    std::vector<std::string> paths;
    for (const auto& file : files) {
        paths.push_back(file.sanitizedPath);
        EXPECT_EQ(file.originalName, file.file->name);
    }
    const std::vector<std::string> expected = {
        "app.exe",       "lib\\core.dll",  "lib\\deep\\data.txt", "readonly.txt", "script.sh",
        "_\\rooted.txt", "报告\\说明.txt", "文档\\中文.txt",      "empty.txt",
    };
    // Comparing the whole list catches a folder or dropped entry that slipped in as well as a
    // changed order.
    EXPECT_EQ(paths, expected);
}

// With 100 files each one adds 0.01. The start value of -1 lets the first file be recorded at
// once.
TEST(ExtractionProgress, RecordsOnlyStrictlyMoreThanOnePercentOrTheEnd) {
    ExtractionProgress progress(100);
    EXPECT_EQ(progress.lastReported(), -1.0F);
    progress.fileWritten();
    EXPECT_EQ(progress.lastReported(), 0.01F);
    progress.fileWritten();  // 0.02 is not strictly more than 0.01 + 0.01
    EXPECT_EQ(progress.lastReported(), 0.01F);
    progress.fileWritten();
    EXPECT_EQ(progress.lastReported(), 0.03F);
    while (progress.writtenFiles() < 100) {
        progress.fileWritten();
    }
    // From 0.99 the last file is only one percent more, so the end needs its own rule to be
    // recorded.
    EXPECT_EQ(progress.lastReported(), 1.0F);

    // With a total of zero there is no fraction to compute, and the start value stays.
    ExtractionProgress nothing(0);
    nothing.fileWritten();
    EXPECT_EQ(nothing.lastReported(), -1.0F);
}

TEST(ExtractionProgress, PercentTextRoundsToWholeNumbers) {
    EXPECT_EQ(extractionPercentText(0.5F), "正在解压文件... 50%");
    // 1.7 percent shows as 2; cutting off the decimals would give 1.
    EXPECT_EQ(extractionPercentText(0.017F), "正在解压文件... 2%");
    EXPECT_EQ(extractionPercentText(1.0F), "正在解压文件... 100%");
}

}  // namespace
}  // namespace qorvel::updater
