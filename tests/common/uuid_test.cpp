/*
 * Checks UUID formatting, generation and parsing against fixed texts. The formatting and
 * round-trip tests build their bytes from a small arithmetic helper. The generation tests pass in
 * their own random source, one seeded and one that fails, so each run sees the same bytes and the
 * error path can be reached at will. Parsing is tested on accepted forms, on near misses with
 * their exact messages, and on the formatter's own output.
 */
#include "common/uuid.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <set>
#include <string>

namespace qorvel {
namespace {

// Byte i is first + step * i, cut to eight bits by the cast. A step of 0 repeats one value; 0x3C
// with step 37 gives 60, 97, 134, 171, 208, 245 and then 282 - 256 = 26.
Uuid bytesFrom(std::uint8_t first, std::uint8_t step) {
    Uuid bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(first + step * i);
    }
    return bytes;
}

TEST(FormatUuidV4, ForcesVersionAndVariantIntoLowercaseText) {
    EXPECT_EQ(formatUuidV4(bytesFrom(0x00, 0)), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(formatUuidV4(bytesFrom(0xFF, 0)), "ffffffff-ffff-4fff-bfff-ffffffffffff");
    // Byte 6 goes from 06 to 46, as its high digit is overwritten with 4. Byte 8 goes from 08 to
    // 88, as its top two bits become 10. The other bytes pass through.
    EXPECT_EQ(formatUuidV4(bytesFrom(0x00, 1)), "00010203-0405-4607-8809-0a0b0c0d0e0f");
}

TEST(GenerateGuid, HasTheVersion4FormAndUsesEveryDigit) {
    // The fixed seed makes the counts below repeatable, so they either hold in every run or in
    // none.
    std::mt19937 engine(12345);
    const RandomSource random = [&](std::span<std::uint8_t> bytes) -> Status {
        for (auto& byte : bytes) {
            byte = static_cast<std::uint8_t>(engine());
        }
        return {};
    };
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    std::set<std::string> ids;
    std::set<char> firstDigits;
    std::set<char> variantDigits;
    for (int i = 0; i < 2000; ++i) {
        const auto id = generateGUID_JS_Strict(random);
        ASSERT_TRUE(id) << id.error().text();
        ASSERT_TRUE(std::regex_match(*id, form)) << *id;
        ids.insert(*id);
        firstDigits.insert(id->front());
        // Index 19 is the first digit of the fourth group (8 + 4 + 4 + 4 digits and hyphens before
        // it: 8+1+4+1+4+1). Two of its bits are fixed, which leaves only 8, 9, a and b.
        variantDigits.insert((*id)[19]);
    }
    EXPECT_EQ(ids.size(), 2000U);
    EXPECT_EQ(firstDigits.size(), 16U);
    EXPECT_EQ(variantDigits, (std::set<char>{'8', '9', 'a', 'b'}));
}

TEST(GenerateGuid, ReportsAFailingRandomSource) {
    const RandomSource broken = [](std::span<std::uint8_t>) -> Status { return fail("熵源不可用"); };
    const auto id = generateGUID_JS_Strict(broken);
    ASSERT_FALSE(id);
    // The source's own text must survive behind the generator's prefix, joined by a colon.
    EXPECT_EQ(id.error().text(), "无法生成安全的随机数: 熵源不可用");
}

TEST(ParseUuid, AcceptsTheFourTextForms) {
    const Uuid expected = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                           0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
    for (const std::string text : {
             "6ba7b810-9dad-11d1-80b4-00c04fd430c8",
             "6BA7B810-9DAD-11D1-80B4-00C04FD430C8",
             "6Ba7b810-9dAd-11d1-80B4-00c04fd430C8",
             "{6ba7b810-9dad-11d1-80b4-00c04fd430c8}",
             "x6ba7b810-9dad-11d1-80b4-00c04fd430c8?",  // the enclosing characters are not checked
             "urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
             "URN:Uuid:6ba7b810-9dad-11d1-80b4-00c04fd430c8",
             "6ba7b8109dad11d180b400c04fd430c8",
         }) {
        const auto parsed = parseUuid(text);
        ASSERT_TRUE(parsed) << text << ": " << parsed.error().text();
        EXPECT_EQ(*parsed, expected) << text;
    }
}

// The length selects the form, so a wrong length is reported before the content is looked at: a
// leading blank makes 37 characters and yields a length error. At 32 characters no separators are
// expected, so a hyphen there counts as a non-hex character.
TEST(ParseUuid, RefusesNearMissesWithAReason) {
    const struct {
        std::string text;
        std::string reason;
    } cases[] = {
        {"", "UUID 长度无效: 0"},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c", "UUID 长度无效: 35"},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c80", "UUID 长度无效: 37"},
        {" 6ba7b810-9dad-11d1-80b4-00c04fd430c8", "UUID 长度无效: 37"},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430c8\n", "UUID 长度无效: 37"},
        {"6ba7b8109-dad-11d1-80b4-00c04fd430c8", "UUID 格式无效: 分隔符位置不是 \"-\""},
        {"6ba7b810-9dad-11d1-80b4+00c04fd430c8", "UUID 格式无效: 分隔符位置不是 \"-\""},
        {"6ba7b810-9dad-11d1-80b4-00c04fd430cg", "UUID 格式无效: 含有非十六进制字符"},
        {"{6ba7b810-9dad-11d1-80b4_00c04fd430c8}", "UUID 格式无效: 分隔符位置不是 \"-\""},
        {"urn:uuie:6ba7b810-9dad-11d1-80b4-00c04fd430c8", "UUID 前缀无效: urn:uuie:"},
        {"urn:uuid:6ba7b810-9dad-11d1-80b4-00c04fd430cZ", "UUID 格式无效: 含有非十六进制字符"},
        {"6ba7b810-9dad11d180b400c04fd430c8", "UUID 长度无效: 33"},
        {"6ba7b8109dad11d180b400c04fd430c-", "UUID 格式无效: 含有非十六进制字符"},
        {"6ba7b8109dad11d180b400c04fd430 8", "UUID 格式无效: 含有非十六进制字符"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseUuid(c.text);
        ASSERT_FALSE(parsed) << c.text;
        EXPECT_EQ(parsed.error().text(), c.reason) << c.text;
    }
}

TEST(ParseUuid, ReadsBackWhatTheGeneratorWrites) {
    const Uuid bytes = bytesFrom(0x3C, 37);
    const std::string text = formatUuidV4(bytes);
    const auto parsed = parseUuid(text);
    ASSERT_TRUE(parsed);
    // Texts are compared, not bytes: formatting turned byte 6 from 1a into 4a and byte 8 from 64
    // into a4, so the parsed value differs from the input. Formatting it again changes nothing
    // more.
    EXPECT_EQ(formatUuidV4(*parsed), text);
}

}  // namespace
}  // namespace qorvel
