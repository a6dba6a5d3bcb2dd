/*
 * Checks log output from a single formatted console line up to the end of the process. Records
 * stamped with a fixed instant go through consoleLine and are compared with text that spells out
 * the colour codes; the fixture then sends events through a FileLogger into a temporary file and
 * captured console text. The later tests work on the shared logger behind info() and fatal(),
 * which replaceLogger swaps and hands back, so a test that takes it out has to mind what it leaves
 * installed.
 */
#include "log/logger.h"

#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <string>

#include "log/line_format.h"
#include "log/log.h"
#include "log_test_support.h"

namespace qorvel::log {
namespace {

using testing::CapturedText;
using testing::TempFolder;

constexpr std::string_view grey = "\x1b[90m";
constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view cyan = "\x1b[36m";

Record exampleRecord(Level level, std::string_view fields, std::string_view message) {
    // The instant is 05:06:07.089 UTC, so the eight-hour offset makes expected lines show
    // 13:06:07+08:00.
    return {level, fields, message, {testing::exampleInstant(), std::chrono::hours(8)}};
}

TEST(ConsoleLineTest, ShowsTimeLevelMessageAndFields) {
    // Fields arrive as JSON members with a leading comma, the form in which they can be spliced in
    // after the level of a JSON line.
    const std::string line =
        consoleLine(exampleRecord(Level::info, R"(,"dir":"C:\\data","n":3)", "[backup/write] 收到请求"));
    // The console drops the milliseconds and puts the fields after the message. The value with a
    // backslash keeps its JSON quotes and escapes, while the number is shown as it is.
    EXPECT_EQ(line, std::string(grey) + "2025-03-04T13:06:07+08:00" + std::string(reset) + " \x1b[32mINF" +
                        std::string(reset) + " [backup/write] 收到请求 " + std::string(cyan) +
                        "dir=" + std::string(reset) + R"("C:\\data" )" + std::string(cyan) +
                        "n=" + std::string(reset) + "3\n");
}

TEST(ConsoleLineTest, TagsEveryLevel) {
    const std::pair<Level, std::string_view> tags[] = {{Level::debug, "DBG"},
                                                       {Level::info, "INF"},
                                                       {Level::warn, "WRN"},
                                                       {Level::error, "ERR"},
                                                       {Level::fatal, "FTL"}};
    for (const auto& [level, tag] : tags) {
        // The search starts at the tag, so the colour in front of it is not checked here. Without
        // fields the line feed follows the message directly, with no space between.
        EXPECT_NE(
            consoleLine(exampleRecord(level, "", "m")).find(std::string(tag) + std::string(reset) + " m\n"),
            std::string::npos)
            << tag;
    }
}

TEST(ConsoleLineTest, ShowsPlainTextsBareAndOtherValuesAsJson) {
    struct Case {
        std::string_view fieldJson;
        std::string_view shown;
    };
    const Case cases[] = {
        {R"("plain")", "plain"},
        {R"("two words")", R"("two words")"},
        {R"("")", R"("")"},
        {R"("say \"hi\"")", R"("say \"hi\"")"},
        {R"(["a","b,c"])", R"(["a","b,c"])"},
        {R"({"a":{"b":[1,2]},"c":"}"})", R"({"a":{"b":[1,2]},"c":"}"})"},
        {"null", "null"},
        {"-12", "-12"},
    };
    for (const Case& c : cases) {
        // The second field shows that the formatter found the true end of the first value: a
        // comma, bracket or brace inside a nested value or a quoted text, such as "}", must not
        // end it early.
        const std::string fields = R"(,"k":)" + std::string(c.fieldJson) + R"(,"next":1)";
        const std::string expected = std::string(cyan) + "k=" + std::string(reset) + std::string(c.shown) +
                                     " " + std::string(cyan) + "next=" + std::string(reset) + "1\n";
        const std::string line = consoleLine(exampleRecord(Level::info, fields, "m"));
        // Compares just the tail of the line. The min keeps the subtraction from wrapping below
        // zero when the line is shorter than the expected text, so the case fails with a readable
        // difference instead of an exception from substr.
        EXPECT_EQ(line.substr(line.size() - std::min(line.size(), expected.size())), expected) << c.fieldJson;
    }
}

TEST(ConsoleLineTest, DropsTheMessagesFinalLineFeed) {
    EXPECT_NE(
        consoleLine(exampleRecord(Level::debug, "", "读取\n")).find("DBG" + std::string(reset) + " 读取\n"),
        std::string::npos);
}

class FileLoggerTest : public ::testing::Test {
protected:
    // The body runs after the member initialisers below, so logPath_ and console_ are ready to be
    // handed to the logger.
    FileLoggerTest() {
        RotationSettings settings;
        settings.path = logPath_;
        logger_ = std::make_unique<FileLogger>(
            testing::fixedClock(testing::exampleInstant(), std::chrono::hours(8)),
            std::make_unique<RotatingFileWriter>(std::move(settings)), console_.sink());
    }

    // The order of these members matters: logPath_ is built from folder_, and logger_ comes last
    // so that it is destroyed first, while the console text and the folder it writes to still
    // exist.
    TempFolder folder_;
    std::filesystem::path logPath_ = folder_.path() / "app.log";
    CapturedText console_;
    std::unique_ptr<FileLogger> logger_;
};

TEST_F(FileLoggerTest, CopiesEachWrittenEventToTheConsole) {
    logger_->write(Level::warn, R"(,"k":"v")", "注意");
    // In the file the time has milliseconds and follows the event's own fields; the console copy
    // of the same event stops at the second.
    EXPECT_EQ(testing::readFile(logPath_),
              R"({"level":"warn","k":"v","time":"2025-03-04T13:06:07.089+08:00","message":"注意"})"
              "\n");
    EXPECT_EQ(console_.text(), consoleLine(exampleRecord(Level::warn, R"(,"k":"v")", "注意")));
}

TEST_F(FileLoggerTest, ComplainsInsteadOfTheConsoleCopyWhenTheFileFailsThenRecovers) {
    std::filesystem::create_directory(logPath_);  // a folder where the file should be can't be opened
    logger_->write(Level::info, "", "丢失");
    // rfind with position 0 can match just at the start, so this asks whether the text begins with
    // the complaint.
    EXPECT_EQ(console_.text().rfind("日志写入失败: 打开日志文件失败: ", 0), 0U) << console_.text();
    EXPECT_EQ(console_.text().find("丢失"), std::string::npos);

    // The same logger is used again once the path is free, so a failed open must not be remembered
    // as final. The lost event is not written later either.
    std::filesystem::remove(logPath_);
    logger_->write(Level::info, "", "恢复");
    const std::string logged = testing::readFile(logPath_);
    EXPECT_EQ(logged.find("丢失"), std::string::npos);
    EXPECT_NE(logged.find(R"("message":"恢复")"), std::string::npos);
    EXPECT_NE(console_.text().find("INF" + std::string(reset) + " 恢复"), std::string::npos);
}

TEST(EarlyLoggerTest, WritesJsonLinesWithTimeToTheSecond) {
    CapturedText out;
    EarlyLogger logger(testing::fixedClock(testing::exampleInstant(), std::chrono::hours(8)), out.sink());
    logger.write(Level::warn, R"(,"path":"C:\\x")", "使用临时目录");
    // Same member order as the file logger's line, but the time goes to the second.
    EXPECT_EQ(out.text(),
              R"({"level":"warn","path":"C:\\x","time":"2025-03-04T13:06:07+08:00","message":"使用临时目录"})"
              "\n");
}

TEST(EarlyLoggerTest, IsTheLoggerBeforeSetUp) {
    // With no logger installed, info() falls back to the early logger on standard error. The one
    // taken out is kept and put back before the checks.
    auto installed = replaceLogger(nullptr);
    ::testing::internal::CaptureStderr();
    info().str("k", "v").msg("早");
    const std::string text = ::testing::internal::GetCapturedStderr();
    replaceLogger(std::move(installed));
    // The real clock and zone apply here, so the pattern fixes the shape of the time and accepts Z
    // or a numeric offset.
    const std::string time = R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))";
    const std::regex shape(R"([{]"level":"info","k":"v","time":")" + time + R"(","message":"早"[}]\n)");
    EXPECT_TRUE(std::regex_match(text, shape)) << text;
}

TEST(InitLoggingTest, LogsIntoTheCurrentFolder) {
    const TempFolder folder;
    const auto previousFolder = std::filesystem::current_path();
    // InitLogging takes no path and its file lands in the current folder, which belongs to the
    // whole process. It is restored before the first ASSERT, so a failing check cannot leave later
    // tests in a folder about to be removed.
    std::filesystem::current_path(folder.path());
    qorvel::InitLogging();
    info().msg("开始启动应用程序...");
    auto mine = replaceLogger(nullptr);
    // Destroys the logger before its file is read and before the temporary folder goes away.
    mine.reset();
    std::filesystem::current_path(previousFolder);

    const auto lines = testing::linesOf(testing::readFile(folder.path() / "app_all_levels_zero.log"));
    ASSERT_EQ(lines.size(), 1U);
    const std::string time = R"([-0-9]{10}T[:0-9]{8}[.]\d{3}(Z|[+-]\d\d:\d\d))";
    const std::regex shape(R"([{]"level":"info","time":")" + time +
                           R"(","message":"开始启动应用程序[.]{3}"[}])");
    EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
}

#if !defined(_WIN32)
TEST(FatalTest, EndsTheProcessWithStatusOneOnceWritten) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child runs this test again from the start, so the folder has a fixed name.
    const auto folder = std::filesystem::temp_directory_path() / "qorvel-log-fatal-test";
    // Parent and child both pass here, the child before it creates the folder, so the file read at
    // the end holds nothing from an earlier run.
    std::filesystem::remove_all(folder);
    // The block runs in the child process, so the parent's logger stays as it was; the parent
    // reads the child's file afterwards. The pattern stops at "step=" because a colour reset
    // stands between a field's name and its value.
    EXPECT_EXIT(
        {
            std::filesystem::create_directories(folder);
            RotationSettings settings;
            settings.path = folder / "app.log";
            replaceLogger(std::make_unique<FileLogger>(
                Clock{}, std::make_unique<RotatingFileWriter>(settings), standardErrorSink()));
            fatal().str("step", "wps").msg("读取版本失败");
        },
        ::testing::ExitedWithCode(1), "FTL.* 读取版本失败 .*step=");
    const std::string logged = testing::readFile(folder / "app.log");
    std::filesystem::remove_all(folder);
    EXPECT_EQ(logged.rfind(R"({"level":"fatal","step":"wps","time":")", 0), 0U) << logged;
}
#endif

}  // namespace
}  // namespace qorvel::log
