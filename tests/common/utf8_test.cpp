#include "common/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace qorvel {
namespace {

constexpr const char* fffd = "\xEF\xBF\xBD";

std::string replaced(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += fffd;
    }
    return text;
}

TEST(Utf8, WellFormedTextIsKeptAndEachBadByteReplaced) {
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {"plain ascii", "plain ascii"},
        {"\xC2\x80\xDF\xBF", "\xC2\x80\xDF\xBF"},  // U+0080, U+07FF
        {"中文\xEF\xBF\xBF", "中文\xEF\xBF\xBF"},  // three-byte forms up to U+FFFF
        {"\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF", "\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},  // up to U+10FFFF
        {"a\xFF"
         "b",
         "a" + replaced(1) + "b"},
        {"\x80", replaced(1)},      // lone continuation byte
        {"\xC0\xAF", replaced(2)},  // overlong "/"
        {"\xC1\xBF", replaced(2)},
        {"\xE0\x80\xAF", replaced(3)},      // overlong three-byte form
        {"\xF0\x80\x80\xAF", replaced(4)},  // overlong four-byte form
        {"\xED\xA0\x80", replaced(3)},      // surrogate U+D800
        {"\xED\x9F\xBF", "\xED\x9F\xBF"},   // U+D7FF, just below the surrogates
        {"\xF4\x90\x80\x80", replaced(4)},  // above U+10FFFF
        {"\xF5\x80\x80\x80", replaced(4)},
        {"\xE4\xB8", replaced(2)},                     // cut short at the end
        {"x\xE4\xB8y", "x" + replaced(2) + "y"},       // cut short in the middle
        {"\xE4\xB8\xE4\xB8\xAD", replaced(2) + "中"},  // a new lead ends the broken sequence
        {std::string("nul\0byte", 8), std::string("nul\0byte", 8)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeUtf8(c.input), c.expected) << "input: " << c.input;
        // Well-formed exactly where nothing is replaced.
        EXPECT_EQ(isWellFormedUtf8(c.input), c.input == c.expected) << "input: " << c.input;
    }
}

}  // namespace
}  // namespace qorvel
