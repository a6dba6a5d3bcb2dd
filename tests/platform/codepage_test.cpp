#include "platform/codepage.h"

#include <gtest/gtest.h>

namespace qorvel::platform {
namespace {

const std::string replacement = "\xEF\xBF\xBD";
const std::string sharedGbk = "\xB9\xB2\xCF\xED";  // "共享"

TEST(GBKToUTF8, DecodesTextAndReplacesBrokenBytes) {
    struct Case {
        const char* name;
        std::string gbk;
        std::string utf8;
    };
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "net share\r\n", "net share\r\n"},
        {"chinese", sharedGbk, "共享"},
        {"mixed", "publicShare " + sharedGbk + "\r\n", "publicShare 共享\r\n"},
        {"euro sign of code page 936", "\x80", "€"},
        {"byte that starts nothing", std::string("a\xFF") + "b", "a" + replacement + "b"},
        {"lead byte at the end", "ab\xB9", "ab" + replacement},
        {"lead byte before a blank keeps the blank", "\xB9 x", replacement + " x"},
        {"good text after a broken byte", "\xFF" + sharedGbk, replacement + "共享"},
    };
    for (const auto& c : cases) {
        const auto text = GBKToUTF8(c.gbk);
        ASSERT_TRUE(text) << c.name << ": " << text.error().text();
        EXPECT_EQ(*text, c.utf8) << c.name;
    }
}

#ifndef _WIN32
// Windows gives every well-formed pair a character (private-use ones for the unassigned), iconv doesn't:
// there a refused pair is one U+FFFD, except that an ASCII second byte stays itself.
TEST(GBKToUTF8, UnassignedPairBecomesOneReplacement) {
    EXPECT_EQ(GBKToUTF8(std::string("\xD7\xFA") + "a"), replacement + "a");
    EXPECT_EQ(GBKToUTF8(std::string("\xA1\x40") + "a"), replacement + "@a");
}
#endif

// Large input is converted piece by piece: no character may be cut at a piece's edge, and a broken byte
// only spoils itself.
TEST(GBKToUTF8, LongTextKeepsEveryCharacter) {
    std::string gbk = "a";
    std::string utf8 = "a";
    for (int i = 0; i < 40'000; ++i) {
        gbk += sharedGbk;
        utf8 += "共享";
        if (i == 20'000) {
            gbk += '\xFF';
            utf8 += replacement;
        }
    }
    const auto text = GBKToUTF8(gbk);
    ASSERT_TRUE(text) << text.error().text();
    EXPECT_EQ(*text, utf8);
}

}  // namespace
}  // namespace qorvel::platform
