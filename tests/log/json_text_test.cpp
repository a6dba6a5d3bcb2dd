/*
 * Runs appendJsonString over a table of input bytes and the exact JSON literal expected for each.
 * One parameterized test does the comparison, and each row's label names its test and stands for
 * the row in failure output.
 */
#include "log/json_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace qorvel::log {
namespace {

struct EscapeCase {
    const char* what;
    std::string text;
    std::string json;
};

// GoogleTest finds this by argument-dependent lookup and prints the label instead of the raw
// bytes, many of which are not valid UTF-8.
void PrintTo(const EscapeCase& escapeCase, std::ostream* out) {
    *out << escapeCase.what;
}

class AppendJsonStringTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(AppendJsonStringTest, WritesTheExpectedLiteral) {
    // Text already in the string must survive, since the function appends.
    std::string out = "prefix:";
    appendJsonString(out, GetParam().text);
    EXPECT_EQ(out, "prefix:" + GetParam().json);
}

const std::string replacement = "\xEF\xBF\xBD";

// Bad input costs one U+FFFD per byte, not per sequence: the cut-off E8 BF gives two, and the
// quote after it is still escaped. F4 8F BF BF is U+10FFFF and passes unchanged, while F4 90 80 80
// lies just above and gives four. The control case passes its length, 3, because the NUL would
// otherwise end the text.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppendJsonStringTest,
    ::testing::Values(
        EscapeCase{"empty", "", R"("")"}, EscapeCase{"plain", "abc 123", R"("abc 123")"},
        EscapeCase{"quote and backslash", R"(say "C:\x")", R"("say \"C:\\x\"")"},
        EscapeCase{"named controls", "a\nb\rc\td\be\ff", R"("a\nb\rc\td\be\ff")"},
        EscapeCase{"other controls", std::string("\x01\x1f\0", 3), R"("\u0001\u001f\u0000")"},
        EscapeCase{"delete and slash stay", "\x7f/", "\"\x7f/\""},
        EscapeCase{"chinese stays utf-8", "运行应用失败", "\"运行应用失败\""},
        EscapeCase{"four-byte character", "\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
        EscapeCase{"stray continuation", "a\x80z", "\"a" + replacement + "z\""},
        EscapeCase{"gbk bytes", "\xC4\xE3\xBA\xC3",
                   "\"" + replacement + replacement + replacement + replacement + "\""},
        EscapeCase{"truncated at the end", "\xE8\xBF", "\"" + replacement + replacement + "\""},
        EscapeCase{"truncated before ascii", "\xE8\xBF\"", "\"" + replacement + replacement + "\\\"\""},
        EscapeCase{"overlong slash", "\xC0\xAF", "\"" + replacement + replacement + "\""},
        EscapeCase{"overlong three-byte", "\xE0\x80\xAF",
                   "\"" + replacement + replacement + replacement + "\""},
        EscapeCase{"surrogate", "\xED\xA0\x80", "\"" + replacement + replacement + replacement + "\""},
        EscapeCase{"beyond U+10FFFF", "\xF4\x90\x80\x80",
                   "\"" + replacement + replacement + replacement + replacement + "\""},
        EscapeCase{"highest code point", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""}),
    [](const ::testing::TestParamInfo<EscapeCase>& param) {
        // Test names may hold only letters, digits and underscores, so "beyond U+10FFFF" becomes
        // beyond_U_10FFFF. Labels must still differ after this.
        std::string name;
        for (const char c : std::string(param.param.what)) {
            name += std::isalnum(static_cast<unsigned char>(c)) != 0 ? c : '_';
        }
        return name;
    });

}  // namespace
}  // namespace qorvel::log
