/*
 * Feeds update messages to a uiState and compares the whole result: straight through applyMessage,
 * queued in an UpdateChannel for drainChannel, and after a request to close made through
 * askToClose. Expected states grow from a default uiState by small helpers, so a field that a case
 * doesn't mention has to keep its default. Delays are optionals: an empty one schedules no close,
 * while zero seconds means closing at once. Everything runs on one thread without a window, so no
 * timing is involved.
 */
#include "updater/window/ui_state.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "updater/messages/update_message.h"

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;

// One row of the table. The messages are applied in order to a single default uiState, and
// `expected` is what has accumulated after the last; an empty `colour` stands for the theme's own
// text colour.
struct ApplyCase {
    const char* name;
    std::vector<updateMessage> messages;
    uiState expected;
    std::optional<std::chrono::seconds> closeAfter;  // of the last message
    std::optional<Rgb> colour;
};

// Changes two fields of a default state, so the error, info and done fields must be set by the
// caller where a case expects them.
uiState stateWith(std::string status, float progress = 0) {
    uiState state;
    state.status = std::move(status);
    state.progress = progress;
    return state;
}

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const ApplyCase& test, std::ostream* out) {
    *out << test.name;
}

class ApplyMessageTest : public testing::TestWithParam<ApplyCase> {};

TEST_P(ApplyMessageTest, GivesStateCloseDelayAndColour) {
    const ApplyCase& test = GetParam();
    uiState state;
    std::optional<std::chrono::seconds> closeAfter;
    for (const auto& message : test.messages) {
        // Overwritten by each message: a delay returned for an earlier message doesn't survive a
        // later one, and an empty list leaves it unset.
        closeAfter = applyMessage(state, message);
    }
    EXPECT_EQ(state, test.expected);
    EXPECT_EQ(closeAfter, test.closeAfter);
    EXPECT_EQ(labelColour(state), test.colour);
}

uiState errorState() {
    uiState state = stateWith("下载更新失败: 连接被拒绝", 0.3F);
    state.showError = "下载更新失败: 连接被拒绝";
    return state;
}

// Also the expected state of a drain test below, so applying these messages directly and draining
// them from a channel must agree.
uiState infoDoneState() {
    uiState state = stateWith("当前已是最新版本。");
    state.showInfo = "当前已是最新版本。";
    state.done = true;
    return state;
}

// The later info takes over `status` but doesn't clear `showError`, which is why this state still
// gets the red label and the ten seconds.
uiState errorThenInfoState() {
    uiState state = stateWith("当前已是最新版本。");
    state.showError = "检查更新失败: 超时";
    state.showInfo = "当前已是最新版本。";
    state.done = true;
    return state;
}

// The case names become part of the test names, so they must be unique and hold just letters,
// digits or underscores. The case without messages pins the text a default uiState starts with.
INSTANTIATE_TEST_SUITE_P(
    Messages, ApplyMessageTest,
    testing::Values(
        ApplyCase{"Nothing", {}, stateWith("正在初始化..."), std::nullopt, std::nullopt},
        ApplyCase{"StatusAndProgress",
                  {{.status = "正在检查更新...", .progress = 0.05F}},
                  stateWith("正在检查更新...", 0.05F),
                  std::nullopt,
                  std::nullopt},
        // Absent fields leave what an earlier message set.
        ApplyCase{"ProgressAloneKeepsStatus",
                  {{.status = "更新中..."}, {.progress = 0.1F}},
                  stateWith("更新中...", 0.1F),
                  std::nullopt,
                  std::nullopt},
        ApplyCase{"ErrorWinsOverStatusOfSameMessage",
                  {{.progress = 0.3F}, {.status = "正在下载更新...", .errorMsg = "下载更新失败: 连接被拒绝"}},
                  errorState(),
                  std::nullopt,
                  errorColour},
        // A later plain status replaces the text but the label stays red.
        ApplyCase{"ErrorColourOutlivesLaterStatus",
                  {{.errorMsg = "下载更新失败: 连接被拒绝"}, {.status = "更新中..."}},
                  [] {
                      // Differs from a plain status in `showError` alone, and that field is what
                      // keeps the label red.
                      uiState state = stateWith("更新中...");
                      state.showError = "下载更新失败: 连接被拒绝";
                      return state;
                  }(),
                  std::nullopt,
                  errorColour},
        ApplyCase{"InfoThenDoneClosesAfterThreeSeconds",
                  {{.infoMsg = "当前已是最新版本。"}, {.done = true}},
                  infoDoneState(),
                  3s,
                  infoColour},
        ApplyCase{"ErrorThenDoneClosesAfterTenSeconds",
                  {{.progress = 0.3F, .errorMsg = "下载更新失败: 连接被拒绝"}, {.done = true}},
                  [] {
                      // `done` adds its flag and nothing else: text, error and the progress of 0.3
                      // stay as the error message left them.
                      uiState state = errorState();
                      state.done = true;
                      return state;
                  }(),
                  10s,
                  errorColour},
        // The error is applied before `done` within one message, so it counts for the delay.
        ApplyCase{"ErrorAndDoneInOneMessage",
                  {{.errorMsg = "检查更新失败: 超时", .done = true}},
                  [] {
                      uiState state = stateWith("检查更新失败: 超时");
                      state.showError = "检查更新失败: 超时";
                      state.done = true;
                      return state;
                  }(),
                  10s,
                  errorColour},
        // Red wins over blue; the info applied last gives the text.
        ApplyCase{"ErrorAndInfoShowInfoTextInRed",
                  {{.errorMsg = "检查更新失败: 超时"}, {.infoMsg = "当前已是最新版本。", .done = true}},
                  errorThenInfoState(),
                  10s,
                  errorColour},
        ApplyCase{"AskConfirmIsOnlyRecorded",
                  {{.askConfirm = true}},
                  [] {
                      uiState state;
                      // The text stays the initial one, and the request brings neither a delay nor
                      // a colour.
                      state.askKillConfirm = true;
                      return state;
                  }(),
                  std::nullopt,
                  std::nullopt}),
    [](const testing::TestParamInfo<ApplyCase>& param) { return std::string(param.param.name); });

TEST(DrainChannelTest, AppliesABurstInOrderAndAsksForOneRedraw) {
    UpdateChannel channel(updateChannelCapacity);
    for (int i = 1; i <= 10; ++i) {
        // All ten are sent before anything is received, so the channel has to hold ten at once.
        // For i = 3 the text ends in 30% and the progress is 0.3.
        ASSERT_TRUE(channel.send({.status = "正在下载更新... " + std::to_string(i * 10) + "%",
                                  .progress = static_cast<float>(i) / 10}));
    }
    uiState state;
    std::vector<std::string> lines;
    for (int i = 1; i <= 10; ++i) {
        lines.push_back("正在下载更新... " + std::to_string(i * 10) + "%");
    }
    // The state keeps just the last message, but `statusLines` carries all ten texts, so the log
    // also gets steps that were never drawn. One redraw covers the whole batch.
    EXPECT_EQ(drainChannel(channel, state), (DrainOutcome{.redraw = true, .statusLines = lines}));
    EXPECT_EQ(state, stateWith("正在下载更新... 100%", 1.0F));
    EXPECT_FALSE(channel.tryReceive());
}

TEST(DrainChannelTest, NothingWaitingChangesNothing) {
    UpdateChannel channel(updateChannelCapacity);
    uiState state;
    // An open channel with nothing waiting must not be taken for a closed one: no redraw, and no
    // text about an unexpected end.
    EXPECT_EQ(drainChannel(channel, state), DrainOutcome{});
    EXPECT_EQ(state, uiState{});
}

TEST(DrainChannelTest, DoneThenCloseSchedulesTheClose) {
    UpdateChannel channel(updateChannelCapacity);
    ASSERT_TRUE(channel.send({.status = "更新完成，程序即将退出...", .progress = 1.0F}));
    ASSERT_TRUE(channel.send({.done = true}));
    // `done` is already queued ahead of the close, so the end of the channel counts as expected
    // and adds no text of its own.
    channel.close();
    uiState state;
    // Three seconds because no error was applied. The `done` message carries no text and so adds
    // no line.
    EXPECT_EQ(drainChannel(channel, state),
              (DrainOutcome{.redraw = true, .closeAfter = 3s, .statusLines = {"更新完成，程序即将退出..."}}));
    EXPECT_EQ(state.status, "更新完成，程序即将退出...");
    EXPECT_TRUE(state.done);
    // A later wake-up of the closed channel leaves it at that.
    EXPECT_EQ(drainChannel(channel, state), DrainOutcome{});
}

TEST(DrainChannelTest, CloseWithoutDoneShowsTheUnexpectedEndAndSchedulesNoClose) {
    UpdateChannel channel(updateChannelCapacity);
    ASSERT_TRUE(channel.send({.status = "正在下载更新...", .progress = 0.4F}));
    channel.close();
    uiState state;
    // The waiting message is applied first, then the drain adds its own closing text as a second
    // line. `closeAfter` stays empty, so the window remains until the user closes it.
    EXPECT_EQ(drainChannel(channel, state),
              (DrainOutcome{.redraw = true, .statusLines = {"正在下载更新...", "更新进程意外结束"}}));
    // Progress stays at 0.4 and `showError` stays unset, so this ending isn't coloured as an
    // error. The drain itself sets `done`, and draining again below doesn't repeat the notice.
    EXPECT_EQ(state, [] {
        uiState expected = stateWith("更新进程意外结束", 0.4F);
        expected.done = true;
        return expected;
    }());
    EXPECT_EQ(drainChannel(channel, state), DrainOutcome{});
}

TEST(DrainChannelTest, ClosedChannelKeepsMessagesThatStillWaitForTheNextDrain) {
    UpdateChannel channel(updateChannelCapacity);
    uiState state;
    // An empty drain comes first to show that it leaves the channel usable. Closing then doesn't
    // discard the two messages sent after it.
    EXPECT_EQ(drainChannel(channel, state), DrainOutcome{});
    ASSERT_TRUE(channel.send({.infoMsg = "当前已是最新版本。"}));
    ASSERT_TRUE(channel.send({.done = true}));
    channel.close();
    EXPECT_EQ(drainChannel(channel, state),
              (DrainOutcome{.redraw = true, .closeAfter = 3s, .statusLines = {"当前已是最新版本。"}}));
    EXPECT_EQ(state, infoDoneState());
}

// Closing while the steps can't be left behind: the window stays with its notice, in the theme's colour,
// and goes at once when the steps are done, whichever way they end; outside that span it goes at once.
TEST(AskToCloseTest, WaitsForStepsThatMustEndThenClosesAtOnce) {
    uiState idle = stateWith("正在下载更新...", 0.4F);
    EXPECT_TRUE(askToClose(idle, false));
    // A close that is granted at once isn't recorded; `closeAsked` is for a window that has to
    // wait.
    EXPECT_FALSE(idle.closeAsked);

    uiState finished = stateWith("更新完成，程序即将退出...", 1.0F);
    finished.done = true;
    // Once `done` is set there is nothing left to wait for, so the second argument no longer holds
    // the window back.
    EXPECT_TRUE(askToClose(finished, true));

    // The first ending includes an error, which would otherwise mean red text and ten seconds. The
    // second leaves `done` to the drain, when it finds the channel closed.
    const std::vector<std::pair<const char*, std::vector<updateMessage>>> endings{
        {"done", {{.status = "正在启动应用程序..."}, {.errorMsg = "新版本启动失败"}, {.done = true}}},
        {"gone without done", {{.status = "正在启动应用程序..."}}},
    };
    for (const auto& [name, messages] : endings) {
        SCOPED_TRACE(name);
        UpdateChannel channel(updateChannelCapacity);
        uiState state = stateWith("正在解压文件...", 0.5F);
        EXPECT_FALSE(askToClose(state, true));
        EXPECT_EQ(labelText(state), "正在完成更新，请稍候...");
        EXPECT_FALSE(askToClose(state, true));  // asked again: still waits
        for (const auto& message : messages) {
            ASSERT_TRUE(channel.send(message));
        }
        channel.close();
        const DrainOutcome outcome = drainChannel(channel, state);
        // Zero, not empty: an empty delay would leave the waiting window open for good.
        EXPECT_EQ(outcome.closeAfter, 0s);
        // The messages have changed the state underneath, but `labelText` keeps giving the notice
        // once a close was asked for.
        EXPECT_EQ(labelText(state), "正在完成更新，请稍候...");
        EXPECT_EQ(labelColour(state), std::nullopt);
        EXPECT_EQ(outcome.statusLines.front(), "正在启动应用程序...");  // the log still gets every step
        // Still called with true, yet granted, because both endings have left `done` set.
        EXPECT_TRUE(askToClose(state, true));
    }
}

}  // namespace
}  // namespace qorvel::updater
