/*
 * Checks two steps of the update: ending the main program through taskkill, and removing the
 * temporary folder. No real process is ended, because a fake runner records each command and
 * returns a prepared result. Both steps report through an update channel that nobody reads while
 * they run; the tests drain it afterwards and compare the messages in order. Cancellation is
 * requested before the call, so its outcome does not depend on timing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "message_log.h"
#include "support/temp_folder.h"
#include "updater/app/install_update.h"
#include "updater/app/kill_process.h"

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;
using namespace testing;
using ::testing::ElementsAre;

// Records the commands and answers with a prepared result.
struct FakeTaskkill {
    // The default answer counts as a success, so a test sets it only to make the tool fail.
    platform::RunResult answer{};
    std::vector<platform::ConsoleCommand> commands{};

    // The returned function keeps a pointer to this object, so the fake must stay in place for as
    // long as the runner is used.
    ToolRunner runner() {
        return [this](const platform::ConsoleCommand& command) {
            commands.push_back(command);
            return answer;
        };
    }
};

TEST(KillProcess, EndsTheProcessWithTaskkillAndReportsEachStep) {
    UpdateChannel channel(updateChannelCapacity);
    FakeTaskkill taskkill;
    // An empty stop token can never be cancelled, so this run goes through to the end.
    ASSERT_TRUE(killProcess({}, channel, 4321, taskkill.runner()));
    ASSERT_EQ(taskkill.commands.size(), 1U);
    EXPECT_EQ(taskkill.commands[0].program, "taskkill");
    EXPECT_THAT(taskkill.commands[0].args, ElementsAre("/F", "/PID", "4321"));
    EXPECT_FALSE(taskkill.commands[0].timeLimit);
    EXPECT_EQ(taskkill.commands[0].creationFlags, 0U);
    // The step to 0.2 follows only after taskkill has succeeded; the failure and cancellation
    // tests expect the first two messages alone.
    EXPECT_THAT(drain(channel), ElementsAre(status("更新中..."), progress(0.1F), step("更新中...", 0.2F)));
}

TEST(KillProcess, FailureKeepsTheToolsMessageInUtf8) {
    UpdateChannel channel(updateChannelCapacity);
    FakeTaskkill taskkill;
    // "错误: 没有找到进程" as a Chinese console writes it (GBK), and a per-cent sign that stays as it is.
    taskkill.answer = {.output = "\xB4\xED\xCE\xF3: \xC3\xBB\xD3\xD0\xD5\xD2\xB5\xBD\xBD\xF8\xB3\xCC 100%",
                       .exitCode = 128,
                       .status = fail("程序以退出码 128 结束")};
    const auto killed = killProcess({}, channel, 99, taskkill.runner());
    ASSERT_FALSE(killed);
    // The error joins the run's status text and the tool's output, the latter converted from GBK
    // to UTF-8. The plain ASCII parts, "100%" included, pass through unchanged.
    EXPECT_EQ(killed.error().text(),
              "taskkill 执行失败: 程序以退出码 128 结束, 输出: 错误: 没有找到进程 100%");
    EXPECT_THAT(drain(channel), ElementsAre(status("更新中..."), progress(0.1F)));
}

TEST(KillProcess, RefusesABadPidAndHonoursCancellation) {
    UpdateChannel channel(updateChannelCapacity);
    FakeTaskkill taskkill;
    for (const std::int64_t pid : {0, -1}) {
        EXPECT_EQ(killProcess({}, channel, pid, taskkill.runner()).error().text(),
                  "无效的进程 PID: " + std::to_string(pid));
    }
    // A bad PID is refused before anything is reported, so the channel stays empty.
    EXPECT_TRUE(drain(channel).empty());

    std::stop_source cancellation;
    cancellation.request_stop();
    const auto cancelled = killProcess(cancellation.get_token(), channel, 5, taskkill.runner());
    EXPECT_EQ(cancelled.error().text(), "结束进程操作被取消: 操作已取消");
    // Besides the wording, the error keeps its cancelled code through the added prefix, so callers
    // can tell it from a real failure without reading the text.
    EXPECT_TRUE(cancelled.error().is(ErrorCode::cancelled));
    EXPECT_TRUE(taskkill.commands.empty());
    // Cancellation is noticed after the first two reports but before the tool is started.
    EXPECT_THAT(drain(channel), ElementsAre(status("更新中..."), progress(0.1F)));
}

TEST(InstallUpdate, RemovesTheArchiveAndTheFolder) {
    qorvel::testing::TempFolder temp("updater-install");
    std::filesystem::path tempDir = temp.path() / "0_update_1";
    temp.write("0_update_1/update.zip", "zip");
    // A file in a subfolder makes sure that the removal is recursive.
    temp.write("0_update_1/left/over.txt", "x");
    UpdateChannel channel(updateChannelCapacity);
    ASSERT_TRUE(installUpdate({}, channel, tempDir));
    // installUpdate takes the path by reference and empties it on success, so the caller's
    // variable no longer names a removed folder. The check below therefore has to build the path
    // anew.
    EXPECT_TRUE(tempDir.empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "0_update_1"));
    EXPECT_THAT(drain(channel), ElementsAre(status("正在完成安装...")));

    // Already gone: still a success.
    std::filesystem::path gone = temp.path() / "gone";
    EXPECT_TRUE(installUpdate({}, channel, gone));
    EXPECT_TRUE(gone.empty());
}

TEST(InstallUpdate, CancelledLeavesTheFolder) {
    qorvel::testing::TempFolder temp("updater-install");
    // write returns the path of the new file, so its parent is the folder to be cleaned.
    std::filesystem::path tempDir = temp.write("t/update.zip").parent_path();
    std::stop_source cancellation;
    cancellation.request_stop();
    UpdateChannel channel(updateChannelCapacity);
    EXPECT_EQ(installUpdate(cancellation.get_token(), channel, tempDir).error().text(),
              "清理被取消: 操作已取消");
    // Goes through tempDir itself, so it would also fail if a cancelled call had emptied the path.
    EXPECT_TRUE(std::filesystem::exists(tempDir / "update.zip"));
}

}  // namespace
}  // namespace qorvel::updater
