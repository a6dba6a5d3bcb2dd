#include "assistant/office/share_listing.h"

#include <gtest/gtest.h>

#include <string>

namespace qorvel {
namespace {

// What Windows PowerShell may write for the listing: UTF-8 where it follows the script (with a byte order
// mark or without), the console's GBK where it does not.
TEST(ShareListingText, Utf8WhenValidElseGbk) {
    struct Case {
        const char* name;
        std::string output;
        std::string text;
    };
    const Case cases[] = {
        {"ASCII", R"([{"Path":"C:\\share"}])", R"([{"Path":"C:\\share"}])"},
        {"UTF-8 outside GBK", "C:\\Users\\\u4DAE\U0001F600", "C:\\Users\\\u4DAE\U0001F600"},
        {"UTF-8 after a byte order mark", "\xEF\xBB\xBF[\"\u5F20\u4F1F\"]", "[\"\u5F20\u4F1F\"]"},
        {"GBK", "C:\\Users\\\xD5\xC5\xCE\xB0", "C:\\Users\\\u5F20\u4F1F"},
        {"GBK with a character it lacks", "C:\\Users\\?\\\xB9\xB2\xCF\xED", "C:\\Users\\?\\\u5171\u4EAB"},
        {"neither: undecodable bytes", "C:\\\xFF\\x", "C:\\\uFFFD\\x"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(shareListingText(c.output), c.text) << c.name;
    }
}

TEST(ShareListingPath, LostCharactersAreQuestionMarksAndReplacements) {
    EXPECT_FALSE(lostCharacters("C:\\Users\\\u4DAE\\share"));
    EXPECT_FALSE(lostCharacters("\\\\server\\share"));
    EXPECT_TRUE(lostCharacters("C:\\Users\\?\\share"));
    EXPECT_TRUE(lostCharacters("C:\\Users\\\uFFFD\\share"));
}

}  // namespace
}  // namespace qorvel
