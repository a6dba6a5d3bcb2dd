/*
 * Checks log events by the exact JSON lines they leave in the log file. A test starts an event
 * with a level call such as info(), chains fields onto it and ends it with msg or msgf, which
 * writes the line through the process-wide logger the fixture has swapped in. It then reads the
 * file back and compares. The clock stands still, so the time field is a constant and whole lines
 * can be compared, field order included.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "log/log.h"
#include "log/logger.h"
#include "log_test_support.h"

namespace qorvel::log {
namespace {

using testing::CapturedText;
using testing::TempFolder;

// Installs a file logger into a fresh folder with the documented example's clock (+08:00) and puts
// the previous logger back afterwards.
class EventTest : public ::testing::Test {
protected:
    EventTest() {
        RotationSettings settings;
        settings.path = folder_.path() / "app.log";
        auto file = std::make_unique<RotatingFileWriter>(std::move(settings));
        previous_ = replaceLogger(std::make_unique<FileLogger>(
            testing::fixedClock(testing::exampleInstant(), std::chrono::hours(8)), std::move(file),
            console_.sink()));
    }
    // The file logger that replaceLogger hands back is dropped in this statement, before the
    // members are destroyed: it still holds a sink into console_ and a path inside folder_.
    ~EventTest() override { replaceLogger(std::move(previous_)); }

    // Reads while the logger is still installed, so an event must have reached the file by the
    // time msg returns.
    std::string logged() { return testing::readFile(folder_.path() / "app.log"); }

    TempFolder folder_;
    CapturedText console_;
    std::unique_ptr<Logger> previous_;
};

// The fixed instant 05:06:07.089 UTC plus the fixture's eight hours.
constexpr const char* exampleTime = R"("time":"2025-03-04T13:06:07.089+08:00")";

TEST_F(EventTest, WritesLevelThenFieldsInOrderThenTimeAndMessage) {
    const std::vector<std::string> names = {"wps", "et"};
    info()
        .str("dir", "C:\\数据")
        .strs("names", names)
        .num("size", -42)
        .u32("pid", 4294967295U)
        .json("record", R"({"a":1,"b":[true,null]})")
        .json("list", "null")
        .str("zero", "")
        .msg("收到请求");
    EXPECT_EQ(logged(), std::string(R"({"level":"info","dir":"C:\\数据","names":["wps","et"],"size":-42,)") +
                            R"("pid":4294967295,"record":{"a":1,"b":[true,null]},"list":null,"zero":"",)" +
                            exampleTime + R"(,"message":"收到请求"})" + "\n");
}

TEST_F(EventTest, WritesTheDocumentedExample) {
    error().err(Error("运行事件循环失败", Error("窗口已关闭"))).msg("运行应用失败");
    EXPECT_EQ(logged(), std::string(R"({"level":"error","error":"运行事件循环失败: 窗口已关闭",)") +
                            exampleTime + R"(,"message":"运行应用失败"})" + "\n");
}

TEST_F(EventTest, NamesEveryLevel) {
    debug().msg("a");
    info().msg("b");
    warn().msg("c");
    error().msg("d");
    const auto lines = testing::linesOf(logged());
    ASSERT_EQ(lines.size(), 4U);
    // rfind from position 0 can match only at the start, which makes this a prefix test.
    EXPECT_EQ(lines[0].rfind(R"({"level":"debug",)", 0), 0U);
    EXPECT_EQ(lines[1].rfind(R"({"level":"info",)", 0), 0U);
    EXPECT_EQ(lines[2].rfind(R"({"level":"warn",)", 0), 0U);
    EXPECT_EQ(lines[3].rfind(R"({"level":"error",)", 0), 0U);
}

TEST_F(EventTest, LeavesOutAnEmptyMessage) {
    info().str("k", "v").msg("");
    warn().msgf("%s", "");
    EXPECT_EQ(logged(), std::string(R"({"level":"info","k":"v",)") + exampleTime + "}\n" +
                            R"({"level":"warn",)" + exampleTime + "}\n");
}

// The byte 0xFF can't occur in UTF-8 and comes out as U+FFFD. Its bytes stand in an ordinary
// literal below because a raw string would keep the \x escapes as text.
TEST_F(EventTest, EscapesKeysValuesAndMessage) {
    info().str("a\"b", "x\ny\xFF").msg("tab\there");
    EXPECT_EQ(logged(), std::string(R"({"level":"info","a\"b":"x\ny)") + "\xEF\xBF\xBD" + R"(",)" +
                            exampleTime + R"(,"message":"tab\there"})" + "\n");
}

// A null pointer and a successful Status both give an info event without an error field.
TEST_F(EventTest, ErrorEventHasLevelErrorOnlyWithAnError) {
    const Error failure("创建目录失败", Error("拒绝访问"));
    errorEvent(&failure).msg("a");
    errorEvent(nullptr).msg("b");
    errorEvent(Status(std::unexpected(failure))).msg("c");
    errorEvent(Status()).msg("d");
    const auto lines = testing::linesOf(logged());
    ASSERT_EQ(lines.size(), 4U);
    const std::string withError = R"({"level":"error","error":"创建目录失败: 拒绝访问",)";
    EXPECT_EQ(lines[0], withError + exampleTime + R"(,"message":"a"})");
    EXPECT_EQ(lines[1], std::string(R"({"level":"info",)") + exampleTime + R"(,"message":"b"})");
    EXPECT_EQ(lines[2], withError + exampleTime + R"(,"message":"c"})");
    EXPECT_EQ(lines[3], std::string(R"({"level":"info",)") + exampleTime + R"(,"message":"d"})");
}

// The message's own line feed is written as the two characters \n, so the event still takes one
// line of the file.
TEST_F(EventTest, PrintfKeepsTheFinalLineFeedInsideTheMessage) {
    log::printf("从 %s 读取 ServerID: %s\n", "wps_server_id.txt", "abc");
    EXPECT_EQ(logged(), std::string(R"({"level":"debug",)") + exampleTime +
                            R"(,"message":"从 wps_server_id.txt 读取 ServerID: abc\n"})" + "\n");
}

TEST_F(EventTest, MsgfFormatsLongTexts) {
    const std::string longText(5000, 'x');
    info().msgf("%d:%s:%zu", -7, longText.c_str(), longText.size());
    EXPECT_NE(logged().find(R"("message":"-7:)" + longText + R"(:5000"})"), std::string::npos);
}

// The inner block destroys the event before the checks run; without msg, not even the file is
// created.
TEST_F(EventTest, AnEventNeverFinishedWritesNothing) {
    {
        Event started = info();
        started.str("k", "v");
    }
    EXPECT_FALSE(std::filesystem::exists(folder_.path() / "app.log"));
    EXPECT_EQ(console_.text(), "");
}

}  // namespace
}  // namespace qorvel::log
