/*
 * Checks the updater's command-line parsing, from single integers to whole argument lists.
 * parseOptions returns either the parsed options or an exit with a status and a message, and the
 * tests look at which of the two it is before or while reading it. Tables pair argument lists with
 * expected values or with the problem text; the program name is not part of the lists.
 */
#include "updater/app/options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qorvel::updater {
namespace {

using ::testing::HasSubstr;

// One accepted argument list with the values it must give. Options that are not mentioned keep
// their defaults: -1 for the PID, an empty folder and 0 for the app ID.
struct Accepted {
    std::vector<std::string> args;
    std::int64_t pid;
    std::string dir;
    std::int64_t appId;
};

TEST(ParseOptions, AcceptedForms) {
    // One or two dashes and "=" or a separate argument are equal forms. Only the first "=" splits,
    // so "--dir=x=y" gives "x=y". Integers follow their prefix: 0x1F is 31, 0o17 and 017 are both
    // octal 15, 0b101 is 5. Quotes around a value are kept here; initConfig removes them.
    const std::vector<Accepted> cases{
        {{}, -1, "", 0},
        {{"--pid=42", "-dir", "C:\\a b"}, 42, "C:\\a b", 0},
        {{"-pid", "42", "--dir=x=y"}, 42, "x=y", 0},
        {{"--pid=1", "--pid=7"}, 7, "", 0},  // the last one counts
        {{"--app_id=0x1F"}, -1, "", 31},
        {{"--app_id=0o17"}, -1, "", 15},
        {{"--app_id=0b101"}, -1, "", 5},
        {{"--app_id=017"}, -1, "", 15},
        {{"--app_id=-0X10"}, -1, "", -16},
        {{"--app_id=+9"}, -1, "", 9},
        {{"--pid=3", "stray", "--pid=4"}, 3, "", 0},  // the first non-option ends the options
        {{"--pid=3", "--", "--pid=4"}, 3, "", 0},
        {{"--pid=3", "-", "--pid=4"}, 3, "", 0},
        {{"--dir="}, -1, "", 0},
        {{"--dir", "--pid=5"}, -1, "--pid=5", 0},  // a value that looks like an option is a value
        {{"--dir=\"C:\\x\""}, -1, "\"C:\\x\"", 0},
    };
    for (const auto& c : cases) {
        const auto parsed = parseOptions(c.args);
        // ASSERT, because std::get on the wrong alternative would throw and hide which arguments
        // were at fault.
        ASSERT_TRUE(std::holds_alternative<UpdaterOptions>(parsed)) << ::testing::PrintToString(c.args);
        const auto& options = std::get<UpdaterOptions>(parsed);
        EXPECT_EQ(options.pid, c.pid) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.dir, c.dir) << ::testing::PrintToString(c.args);
        EXPECT_EQ(options.appId, c.appId) << ::testing::PrintToString(c.args);
    }
}

TEST(ParseOptions, AllFiveOptionsAsTheAssistantPassesThem) {
    const std::vector<std::string> args{"--pid=1234", "--exe=\"qorvel-office-app.exe\"",
                                        "--dir=\"C:\\Program Files\\qorvel\"", "--app_id=1",
                                        "--version=v0.1.3"};
    const auto options = std::get<UpdaterOptions>(parseOptions(args));
    EXPECT_EQ(options.pid, 1234);
    EXPECT_EQ(options.exe, "\"qorvel-office-app.exe\"");
    EXPECT_EQ(options.dir, "\"C:\\Program Files\\qorvel\"");
    EXPECT_EQ(options.appId, 1);
    EXPECT_EQ(options.version, "v0.1.3");
}

// An argument list that must be refused, with the part of the message that names the problem.
struct Rejected {
    std::vector<std::string> args;
    std::string problem;
};

TEST(ParseOptions, RejectedWithProblemAndUsageAndStatusTwo) {
    // "09" fails because the leading zero makes it octal, where 9 is no digit. 9223372036854775808
    // is one above the largest 64-bit value and is reported as out of range, not as a non-integer.
    // Option names are case-sensitive and take at most two dashes.
    const std::vector<Rejected> cases{
        {{"--pid=abc"}, "选项 -pid 的值 \"abc\" 无效: 不是整数"},
        {{"--pid="}, "选项 -pid 的值 \"\" 无效: 不是整数"},
        {{"--pid", "0x"}, "选项 -pid 的值 \"0x\" 无效: 不是整数"},
        {{"--app_id=09"}, "选项 -app_id 的值 \"09\" 无效: 不是整数"},
        {{"--app_id=1.5"}, "选项 -app_id 的值 \"1.5\" 无效: 不是整数"},
        {{"--app_id=9223372036854775808"}, "无效: 超出范围"},
        {{"--verbose"}, "未定义的选项: -verbose"},
        {{"--PID=1"}, "未定义的选项: -PID"},
        {{"--dir"}, "选项缺少值: -dir"},
        {{"---pid=1"}, "选项格式错误: ---pid=1"},
        {{"-=1"}, "选项格式错误: -=1"},
    };
    for (const auto& c : cases) {
        const auto parsed = parseOptions(c.args);
        ASSERT_TRUE(std::holds_alternative<OptionsExit>(parsed)) << ::testing::PrintToString(c.args);
        const auto& exit = std::get<OptionsExit>(parsed);
        EXPECT_EQ(exit.status, 2);
        EXPECT_THAT(exit.message, HasSubstr(c.problem));
        EXPECT_THAT(exit.message, HasSubstr("用法: updater"));
    }
}

TEST(ParseOptions, UsageListsEveryOptionWithTypeHelpAndNonZeroDefault) {
    // Asking for help also ends parsing with an exit, but with status 0 instead of 2 and without a
    // problem text.
    for (const std::string help : {"-h", "--help", "-help"}) {
        const auto exit = std::get<OptionsExit>(parseOptions(std::vector<std::string>{help}));
        EXPECT_EQ(exit.status, 0);
        // Only -pid shows a default, since -1 is its value when not given; zero and empty defaults
        // are left out.
        EXPECT_EQ(exit.message,
                  "用法: updater [选项]\n"
                  "  -pid 整数\n    \t主程序 PID (默认值 -1)\n"
                  "  -dir 文本\n    \t安装目录\n"
                  "  -exe 文本\n    \t可执行文件名\n"
                  "  -app_id 整数\n    \t应用程序 ID\n"
                  "  -version 文本\n    \t当前版本号\n");
    }
}

TEST(ParseInteger, Limits) {
    EXPECT_EQ(parseInteger("9223372036854775807"), INT64_MAX);
    // The negative range reaches one further than the positive one: this magnitude is valid only
    // with the minus sign.
    EXPECT_EQ(parseInteger("-9223372036854775808"), INT64_MIN);
    EXPECT_EQ(parseInteger("0x7fffffffffffffff"), INT64_MAX);
    EXPECT_FALSE(parseInteger("-9223372036854775809"));
    // Hexadecimal digits are read as a magnitude, not as a bit pattern, so this is 2^63 and too
    // large rather than INT64_MIN.
    EXPECT_FALSE(parseInteger("0x8000000000000000"));
    // A lone zero is a number, not an octal prefix that lacks its digits.
    EXPECT_EQ(parseInteger("0"), 0);
    EXPECT_EQ(parseInteger("-0"), 0);
    // A sign needs at least one digit after it, and each digit must fit the base, so "0b2" fails
    // too. Blanks and underscores are not skipped.
    EXPECT_FALSE(parseInteger("-"));
    EXPECT_FALSE(parseInteger("0b2"));
    EXPECT_FALSE(parseInteger(" 1"));
    EXPECT_FALSE(parseInteger("1_000"));
}

}  // namespace
}  // namespace qorvel::updater
