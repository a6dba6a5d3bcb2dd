/*
 * Checks the ZIP reader against archives prepared at build time. Good ones are read entry by entry
 * through readAll and compared with Python's listing; broken ones must fail at a stated stage with
 * a stated cause. Opening the archive, opening an entry and reading it can each return an error,
 * and each step needs the one before to have succeeded. One test damages the bytes of an archive
 * in memory instead of using a prepared broken one.
 */
#include "updater/zip/zip_archive.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "updater/zip/test_archives.h"

namespace qorvel::updater::zip {
namespace {

using testing::pythonListing;
using testing::testArchive;

// Content holds what came out before any error and stays empty if the entry could not be opened.
// No error means the end of the entry was reached.
struct ReadEntry {
    std::string content;
    std::optional<Error> error;
};

// Reads the whole entry in pieces of an odd size, so that piece ends fall everywhere.
ReadEntry readAll(const ZipArchive& archive, const ZipEntry& entry, std::size_t piece = 7919) {
    auto reader = archive.openEntry(entry);
    if (!reader) {
        return {{}, reader.error()};
    }
    std::string content;
    std::vector<char> buffer(piece);
    while (true) {
        const auto count = reader->read(buffer);
        if (!count) {
            return {content, count.error()};
        }
        // Zero bytes marks the end and is the one way out without an error. Stopping earlier, once
        // the declared size has come out, could miss a failure that a later read reports, such as
        // a wrong CRC-32.
        if (*count == 0) {
            return {content, std::nullopt};
        }
        // A read may fill only part of the buffer: "hello" with a piece of 1 << 20 gives 5 bytes,
        // and the rest is not content.
        content.append(buffer.data(), *count);
    }
}

// zlib takes the length as uInt, so this holds for content below 4 GiB; 0 is the start value of a
// new checksum.
std::uint32_t crcOf(const std::string& content) {
    return static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
}

class GoodArchive : public ::testing::TestWithParam<const char*> {};

// Every entry reads to the size and CRC-32 that Python's zipfile found in the same archive.
TEST_P(GoodArchive, EntriesMatchPythonsReading) {
    const std::string name = GetParam();
    const auto archive = ZipArchive::open(testArchive(name));
    ASSERT_TRUE(archive) << archive.error().text();
    const auto expected = pythonListing(name);
    // Stops the test on a mismatch, because the loop indexes both lists with the same i. The
    // entries must also come in the listing's order.
    ASSERT_EQ(archive->entries().size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const ZipEntry& entry = archive->entries()[i];
        EXPECT_EQ(entry.name, expected[i].name);
        const auto read = readAll(*archive, entry);
        // GoogleTest evaluates the streamed text only when the check fails, so the error is
        // dereferenced only when it is set.
        ASSERT_FALSE(read.error) << entry.name << ": " << read.error->text();
        EXPECT_EQ(read.content.size(), expected[i].size) << entry.name;
        EXPECT_EQ(crcOf(read.content), expected[i].crc) << entry.name;
    }
}

// Each archive needs a listing with the same stem: stored.zip is checked against stored.txt.
// Without one the expected list is empty, and the count check fails for an archive that has
// entries.
INSTANTIATE_TEST_SUITE_P(PythonAndInfoZip, GoodArchive,
                         ::testing::Values("stored.zip", "deflated.zip", "zip64.zip", "descriptor.zip",
                                           "infozip.zip", "infozip64.zip", "infozip_stream.zip", "many.zip",
                                           "prefixed.zip", "prefixed64.zip", "sfx_adjusted.zip",
                                           "directory_size_wrong.zip"));

TEST(ZipArchive, ReadsExactContentInLargeAndTinyPieces) {
    const auto archive = ZipArchive::open(testArchive("stored.zip"));
    ASSERT_TRUE(archive);
    const auto& hello = archive->entries()[0];
    EXPECT_EQ(readAll(*archive, hello, 1).content, "hello");
    EXPECT_EQ(readAll(*archive, hello, 1 << 20).content, "hello");
}

// Opening alone would not show which end record was taken; the single entry with the content "a"
// does.
TEST(ZipArchive, FindsTheRealEndRecordBehindAComment) {
    const auto archive = ZipArchive::open(testArchive("commented.zip"));
    ASSERT_TRUE(archive) << archive.error().text();
    ASSERT_EQ(archive->entries().size(), 1U);
    EXPECT_EQ(readAll(*archive, archive->entries()[0]).content, "a");
}

TEST(ZipArchive, KnowsFoldersUtf8NamesAndPermissions) {
    const auto archive = ZipArchive::open(testArchive("release.zip"));
    ASSERT_TRUE(archive);
    // The written return type makes this return a reference; without it the entry would be copied.
    auto find = [&](std::string_view name) -> const ZipEntry& {
        for (const auto& entry : archive->entries()) {
            if (entry.name == name) {
                return entry;
            }
        }
        throw std::runtime_error("no entry " + std::string(name));
    };
    EXPECT_TRUE(find("lib/").isDirectory());
    EXPECT_FALSE(find("lib/core.dll").isDirectory());
    EXPECT_EQ(find("readonly.txt").permissions(), 0444U);
    EXPECT_EQ(find("script.sh").permissions(), 0755U);
    EXPECT_TRUE(find("文档/中文.txt").utf8Name());
    // The lookup compares raw bytes, so it succeeds only if the name is kept as stored and not
    // converted.
    EXPECT_FALSE(find("\xB1\xA8\xB8\xE6/\xCB\xB5\xC3\xF7.txt").utf8Name());  // 报告/说明.txt in GBK
}

// The cause need only occur somewhere in the error text, so "压缩数据" also matches a longer message
// that contains it.
struct BrokenCase {
    const char* archive;
    const char* failsAt;  // "open" (the archive), "entry" (opening the entry) or "read"
    const char* cause;

    friend std::ostream& operator<<(std::ostream& out, const BrokenCase& broken) {
        return out << broken.archive;
    }
};

class BrokenArchive : public ::testing::TestWithParam<BrokenCase> {};

// Every archive here is a good one with one field changed; each must fail with its own cause and
// without reading outside the file (the sanitizers watch that).
TEST_P(BrokenArchive, FailsWithAClearCause) {
    const BrokenCase& broken = GetParam();
    const auto archive = ZipArchive::open(testArchive(broken.archive));
    if (std::string_view(broken.failsAt) == "open") {
        ASSERT_FALSE(archive);
        EXPECT_NE(archive.error().text().find(broken.cause), std::string::npos) << archive.error().text();
        return;
    }
    ASSERT_TRUE(archive) << archive.error().text();
    std::optional<Error> firstError;
    bool atOpening = false;
    for (const auto& entry : archive->entries()) {
        // Opened here only to learn the stage: readAll opens the entry again itself and reports
        // both kinds of error alike.
        auto reader = archive->openEntry(entry);
        if (!reader) {
            firstError = reader.error();
            atOpening = true;
            break;
        }
        if (auto read = readAll(*archive, entry); read.error) {
            firstError = read.error;
            break;
        }
    }
    ASSERT_TRUE(firstError) << broken.archive << " read without error";
    // The "open" rows have returned already, so false here means "read": bzip2.zip must give true,
    // bad_crc.zip false.
    EXPECT_EQ(atOpening, std::string_view(broken.failsAt) == "entry");
    EXPECT_NE(firstError->text().find(broken.cause), std::string::npos) << firstError->text();
}

INSTANTIATE_TEST_SUITE_P(
    OneFieldChanged, BrokenArchive,
    ::testing::Values(BrokenCase{"not_a_zip.zip", "open", "不是 ZIP 文件"},
                      BrokenCase{"truncated.zip", "open", "不是 ZIP 文件"},
                      BrokenCase{"directory_past_end.zip", "open", "中央目录超出文件范围"},
                      BrokenCase{"entry_count_lies.zip", "open", "中央目录超出文件范围"},
                      BrokenCase{"encrypted.zip", "entry", "不支持加密的文件"},
                      BrokenCase{"bzip2.zip", "entry", "不支持的压缩方法 12"},
                      BrokenCase{"stored_sizes_differ.zip", "entry", "大小声明不一致"},
                      BrokenCase{"prefixed_size_wrong.zip", "open", "中央目录超出文件范围"},
                      BrokenCase{"overlapping.zip", "open", "条目数据互相重叠"},
                      BrokenCase{"overlapping_in_part.zip", "open",
                                 "条目数据互相重叠 ('outer.txt', 'inner.txt')"},
                      BrokenCase{"compressed_past_end.zip", "open", "压缩数据超出文件范围"},
                      BrokenCase{"local_offset_past_end.zip", "open", "本地文件头超出文件范围"},
                      BrokenCase{"local_offset_wrong.zip", "open", "本地文件头损坏"},
                      BrokenCase{"bad_crc.zip", "read", "CRC32 校验失败"},
                      BrokenCase{"bad_crc_stored.zip", "read", "CRC32 校验失败"},
                      BrokenCase{"size_too_big.zip", "read", "解压后的大小与声明的不符"},
                      BrokenCase{"size_too_small.zip", "read", "解压后的大小与声明的不符"},
                      BrokenCase{"compressed_cut.zip", "read", "压缩数据"},
                      BrokenCase{"corrupt_stream.zip", "read", "压缩数据损坏"}),
    [](const auto& testCase) {
        // GoogleTest allows only letters, digits and underscores in these names, so everything
        // from the first dot on is cut: bad_crc.zip becomes bad_crc.
        std::string name = testCase.param.archive;
        return name.substr(0, name.find('.'));
    });

TEST(ZipArchive, MissingFileFailsToOpen) {
    const auto archive = ZipArchive::open(testArchive("no-such-archive.zip"));
    ASSERT_FALSE(archive);
    EXPECT_FALSE(archive.error().text().empty());
}

// A data descriptor whose CRC-32 disagrees with the central directory is refused.
TEST(ZipArchive, DataDescriptorMustAgree) {
    std::ifstream file(testArchive("descriptor.zip"), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    std::string bytes = content.str();
    const auto descriptor = bytes.find("PK\x07\x08");
    ASSERT_NE(descriptor, std::string::npos);
    // The descriptor is a 4-byte signature followed by the CRC-32, so + 4 is the checksum's first
    // byte. XOR with a non-zero value is certain to change it.
    bytes[descriptor + 4] = static_cast<char>(bytes[descriptor + 4] ^ 0x55);
    const auto archive = ZipArchive::open(memorySource(bytes));
    ASSERT_TRUE(archive);
    const auto read = readAll(*archive, archive->entries()[0]);
    ASSERT_TRUE(read.error);
    EXPECT_NE(read.error->text().find("数据描述符"), std::string::npos) << read.error->text();
}

}  // namespace
}  // namespace qorvel::updater::zip
