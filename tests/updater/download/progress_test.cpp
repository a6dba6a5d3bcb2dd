/*
 * Checks the bookkeeping of a download with scripted reads and computed times, so no network or
 * waiting is involved. A reader wrapper adds up the delivered bytes and hands each new sum to a
 * callback. A separate recorder decides from such sums and the time which shares to keep, and a
 * function turns a share into a status message.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updater/download/progress_reader.h"

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;
using Clock = DownloadProgress::Clock;

// Only reads that deliver bytes reach the callback: 3 gives {3, 10}, the empty read gives nothing,
// 4 gives {7, 10}, and the failed read passes its error on and leaves the sum at 7.
TEST(ProgressReader, CountsDeliveredBytesAndTellsTheCallbackAfterEachRead) {
    std::vector<Result<std::size_t>> reads = {3, 0, 4, fail("连接被重置")};
    std::size_t next = 0;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    ProgressReader reader{
        .Reader = [&](std::span<char>) { return reads.at(next++); },
        .Total = 10,
        .CurrentCallback = [&](std::int64_t current,
                               std::int64_t total) { calls.emplace_back(current, total); },
    };
    char buffer[8];
    EXPECT_EQ(reader.Read(buffer), 3U);
    EXPECT_EQ(reader.Read(buffer), 0U);
    EXPECT_EQ(reader.Read(buffer), 4U);
    const auto failed = reader.Read(buffer);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().text(), "连接被重置");

    EXPECT_EQ(reader.Current, 7);
    EXPECT_EQ(calls, (std::vector<std::pair<std::int64_t, std::int64_t>>{{3, 10}, {7, 10}}));
}

TEST(ProgressReader, WorksWithoutCallback) {
    ProgressReader reader{
        .Reader = [](std::span<char> buffer) -> Result<std::size_t> { return buffer.size(); }};
    char buffer[5];
    EXPECT_EQ(reader.Read(buffer), 5U);
    EXPECT_EQ(reader.Current, 5);
}

// One download's callbacks in order, each with the share it leaves recorded.
TEST(DownloadProgress, RecordsStepsOfOnePercentPausesOf200MsAndTheEnd) {
    struct Step {
        std::int64_t current;
        std::chrono::milliseconds at;  // since the start of the copy
        float recorded;
    };
    constexpr std::int64_t total = 1000;
    const std::vector<Step> steps = {
        {1, 1ms, 0.001F},      // the first share is always recorded
        {5, 2ms, 0.001F},      // less than 0.01 more, too soon
        {20, 3ms, 0.02F},      // 0.019 more
        {25, 150ms, 0.02F},    // 149 ms after the last change
        {26, 203ms, 0.026F},   // 200 ms after the last change
        {500, 204ms, 0.5F},    // a large step
        {995, 205ms, 0.995F},  //
        {999, 206ms, 0.995F},  // 0.004 more, too soon
        {1000, 207ms, 1.0F},   // the end always counts
    };
    const auto start = Clock::now();
    DownloadProgress progress(start);
    // -1 lies below every real share and stands for nothing recorded yet; the message function
    // gives no message for it.
    EXPECT_EQ(progress.lastReported(), -1.0F);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.current);
        // The steps share one object, so each row depends on those before it: at 203 ms the share
        // is only 0.006 above 0.02, but 200 ms have passed since the change at 3 ms.
        progress.record(step.current, total, start + step.at);
        EXPECT_FLOAT_EQ(progress.lastReported(), step.recorded);
    }
}

TEST(DownloadProgress, UnknownTotalRecordsNothing) {
    const auto start = Clock::now();
    DownloadProgress progress(start);
    for (const std::int64_t total : {0, -1}) {
        // A full second is past the 200 ms pause, so only the total of 0 or -1 can hold the record
        // back.
        progress.record(500, total, start + 1s);
    }
    EXPECT_EQ(progress.lastReported(), -1.0F);
}

TEST(DownloadProgressMessage, PercentTextAndShare) {
    EXPECT_FALSE(downloadProgressMessage(-1.0F));
    const struct {
        float share;
        const char* status;
    } cases[] = {
        {0.0F, "正在下载更新... 0%"},    {0.5F, "正在下载更新... 50%"},  {0.126F, "正在下载更新... 13%"},
        {0.994F, "正在下载更新... 99%"}, {1.0F, "正在下载更新... 100%"},
    };
    // The text is rounded but the message keeps the exact share: 0.126 is 12.6 per cent and reads
    // 13%, 0.994 reads 99%.
    for (const auto& [share, status] : cases) {
        const auto message = downloadProgressMessage(share);
        ASSERT_TRUE(message);
        EXPECT_EQ(*message, (updateMessage{.status = status, .progress = share}));
    }
}

}  // namespace
}  // namespace qorvel::updater
