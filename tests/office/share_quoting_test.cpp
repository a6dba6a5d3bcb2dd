/*
 * Pins the exact text in which a folder's path is handed to net share and to PowerShell, where a
 * wrong quote would split the path or end it early.
 */
#include <gtest/gtest.h>

#include "assistant/office/share.h"

namespace qorvel {
namespace {

TEST(NetShareArguments, QuoteTheFolderAndGrantReadingOnly) {
    EXPECT_EQ(netShareArguments("publicShare", R"(C:\Program Files\qorvel\share)"),
              R"(share publicShare="C:\Program Files\qorvel\share" /grant:Everyone,read)");
}

TEST(PowerShellQuoted, DoublesEveryKindOfSingleQuote) {
    EXPECT_EQ(powerShellQuoted(""), "''");
    EXPECT_EQ(powerShellQuoted(R"(C:\it's "here" $env:x)"), R"('C:\it''s "here" $env:x')");
    // PowerShell also reads U+2018 to U+201B as single quotes, so each one is doubled to stay
    // within the string.
    EXPECT_EQ(powerShellQuoted("a\u2018b\u2019c\u201Ad\u201Be"),
              "'a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be'");
    EXPECT_EQ(powerShellQuoted("文件夹\u2014x"), "'文件夹\u2014x'");  // other punctuation stays single
}

}  // namespace
}  // namespace qorvel
