/*
 * Checks how the updater's command is derived from a process id and a program path, and how
 * checkUpdate carries out the launch. The derivation is tested alone, down to the exact command
 * line. The launch runs against a fake system that supplies the id and path and records the
 * program start, while a log recorder collects the events. checkUpdate returns an empty text on
 * success and the failure text otherwise.
 */
#include "assistant/update/launch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/command_line.h"
#include "fakes/log/log_recorder.h"

namespace qorvel {
namespace {

using log::Level;
using testing::EventSummary;

// Puts the program path in front of its options, the order in which buildCommandLine has to write
// them.
std::vector<std::string> commandVector(const UpdaterLaunch& launch) {
    std::vector<std::string> vector{launch.updaterPath};
    vector.insert(vector.end(), launch.options.begin(), launch.options.end());
    return vector;
}

struct LaunchCase {
    // The input; the other fields are what must come out of it.
    const char* execPath;
    const char* appDir;
    const char* exeName;
    const char* commandLine;  // as the updater receives it
};

// The options hold plain quotes, as in --exe="app.exe", and each quote is written as \" on the
// line so that the started program's argument parsing gives it back. For the drive root,
// --dir="C:\" ends in a backslash and a quote: the backslash becomes two and the quote becomes \",
// which makes three backslashes in a row.
TEST(UpdaterLaunch, SplitsThePathAndQuotesTheOptionsForTheRunTime) {
    const LaunchCase cases[] = {
        {R"(C:\Apps\Office\app.exe)", R"(C:\Apps\Office)", "app.exe",
         R"(C:\Apps\Office\updater.exe --pid=4242 --exe=\"app.exe\" --dir=\"C:\Apps\Office\" --app_id=1 )"
         R"(--version=v0.1.3)"},
        // A blank encloses the whole option, its inner quotes escaped.
        {R"(C:\My Apps\app.exe)", R"(C:\My Apps)", "app.exe",
         R"("C:\My Apps\updater.exe" --pid=4242 --exe=\"app.exe\" "--dir=\"C:\My Apps\"" --app_id=1 )"
         R"(--version=v0.1.3)"},
        // Nothing reads & on the line: no command interpreter is involved.
        {R"(C:\Users\Tom&Jerry\kiru\app.exe)", R"(C:\Users\Tom&Jerry\kiru)", "app.exe",
         R"(C:\Users\Tom&Jerry\kiru\updater.exe --pid=4242 --exe=\"app.exe\" --dir=\"C:\Users\Tom&Jerry\kiru\" )"
         R"(--app_id=1 --version=v0.1.3)"},
        // A drive's root keeps its backslash, which is doubled before the closing quote.
        {R"(C:\app.exe)", R"(C:\)", "app.exe",
         R"(C:\updater.exe --pid=4242 --exe=\"app.exe\" --dir=\"C:\\\" --app_id=1 --version=v0.1.3)"},
        {R"(\\server\share\tools\app.exe)", R"(\\server\share\tools)", "app.exe",
         R"(\\server\share\tools\updater.exe --pid=4242 --exe=\"app.exe\" --dir=\"\\server\share\tools\" )"
         R"(--app_id=1 --version=v0.1.3)"},
    };
    for (const LaunchCase& c : cases) {
        // The id is fixed at 4242 because the expected lines spell it out.
        const UpdaterLaunch launch = updaterLaunchFor(4242, c.execPath);
        EXPECT_EQ(launch.appDir, c.appDir);
        EXPECT_EQ(launch.exeName, c.exeName);
        EXPECT_EQ(buildCommandLine(commandVector(launch)), c.commandLine) << c.execPath;
    }
}

// Set the results before calling checkUpdate. The functions from system() point back to this
// object and read its fields when called, so it must outlive them and stay in place.
struct FakeSystem {
    Result<std::string> execPath = std::string(R"(C:\My Apps\app.exe)");
    Status startResult{};
    // Stays empty as long as no start was attempted.
    std::vector<std::string> started;  // program, then the arguments

    LaunchSystem system() {
        return {
            .processId = [] { return 4242U; },
            .executablePath = [this] { return execPath; },
            .startProgram =
                [this](const std::string& program, std::span<const std::string> args) {
                    // Assigning drops any earlier start, so this holds the latest one. The
                    // arguments are copied out of the span, which doesn't own them, and are
                    // recorded even when startResult is a failure.
                    started = {program};
                    started.insert(started.end(), args.begin(), args.end());
                    return startResult;
                },
        };
    }
};

TEST(CheckUpdate, StartsTheUpdaterDirectlyAndLogsEveryStep) {
    FakeSystem fake;
    testing::LogRecorder recorder;
    EXPECT_EQ(checkUpdate(fake.system()), "");

    // The quotes are not escaped here: startProgram gets the separate arguments, and escaping
    // belongs to the joined command line.
    const std::vector<std::string> expectedVector{
        R"(C:\My Apps\updater.exe)", "--pid=4242", R"(--exe="app.exe")",
        R"(--dir="C:\My Apps")",     "--app_id=1", "--version=v0.1.3"};
    EXPECT_EQ(fake.started, expectedVector);

    const auto events = recorder.events();
    // Must hold before the events are indexed. The message of events[6] is not compared, but the
    // loop at the end does check its level.
    ASSERT_EQ(events.size(), 8U);
    EXPECT_EQ(events[0].message, "获取当前进程ID");
    EXPECT_EQ(events[0].fields["pid"], 4242);
    EXPECT_EQ(events[1].message, "获取应用程序路径成功");
    EXPECT_EQ(events[1].fields["execPath"], R"(C:\My Apps\app.exe)");
    EXPECT_EQ(events[2].message, "获取应用程序目录成功");
    EXPECT_EQ(events[2].fields["appDir"], R"(C:\My Apps)");
    EXPECT_EQ(events[3].message, "获取可执行qorvel-office-app/成功");
    EXPECT_EQ(events[3].fields["exeName"], "app.exe");
    EXPECT_EQ(events[4].message, "构建updater.exe完整路径");
    EXPECT_EQ(events[4].fields["updaterPath"], R"(C:\My Apps\updater.exe)");
    EXPECT_EQ(events[5].message, "准备命令行参数");
    EXPECT_EQ(events[5].fields["cmdArgs"], expectedVector) << "the vector actually started";
    EXPECT_EQ(events[7].message, "updater.exe启动成功");
    for (const auto& event : events) {
        EXPECT_EQ(event.level, Level::info) << event.message;
    }
}

// Each block has its own fake and recorder, so the last event seen in the second can't come from
// the first.
TEST(CheckUpdate, FailuresAreLoggedAndReturned) {
    {
        FakeSystem noPath;
        noPath.execPath = std::unexpected(Error("拒绝访问"));
        testing::LogRecorder recorder;
        EXPECT_EQ(checkUpdate(noPath.system()), "获取应用程序路径失败: 拒绝访问");
        EXPECT_EQ(recorder.summaries().back(),
                  (EventSummary{Level::error, "获取应用程序路径失败", "拒绝访问"}));
        // Without the program's path there is no folder to find the updater in, so the launch must
        // stop before any start.
        EXPECT_TRUE(noPath.started.empty());
    }
    {
        FakeSystem noUpdater;
        noUpdater.startResult = fail("启动程序失败", Error("系统找不到指定的文件。"));
        testing::LogRecorder recorder;
        // Each layer puts its own text in front: the system's reason, then the failed start, then
        // checkUpdate's prefix. The log event splits the same text, with the prefix as message and
        // the rest as error.
        EXPECT_EQ(checkUpdate(noUpdater.system()), "启动更新程序失败: 启动程序失败: 系统找不到指定的文件。");
        EXPECT_EQ(recorder.summaries().back(),
                  (EventSummary{Level::error, "启动更新程序失败", "启动程序失败: 系统找不到指定的文件。"}));
    }
}

}  // namespace
}  // namespace qorvel
