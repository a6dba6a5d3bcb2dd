/*
 * Checks when a reporter's periodic callback runs and that it ceases after stop() or a
 * cancellation through the stop token. The callback runs on another thread than the test, so what
 * the two share is atomic. The tests measure real time, with bounds that leave room for uneven
 * scheduling.
 */
#include "updater/messages/progress_reporter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qorvel::updater {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(ProgressReporter, TicksAtItsIntervalUntilStopped) {
    std::atomic<int> ticks{0};
    std::stop_source cancellation;
    ProgressReporter reporter(
        cancellation.get_token(), [&] { ++ticks; }, 20ms);
    std::this_thread::sleep_for(150ms);
    reporter.stop();
    const int atStop = ticks;
    // 150 ms hold about seven intervals of 20 ms; the bounds allow for late wake-ups on either
    // thread.
    EXPECT_GE(atStop, 2);
    EXPECT_LE(atStop, 8);
    std::this_thread::sleep_for(60ms);
    EXPECT_EQ(ticks, atStop);  // nothing after stop() has returned
}

TEST(ProgressReporter, NoTickBeforeTheFirstInterval) {
    std::atomic<int> ticks{0};
    ProgressReporter reporter(
        std::stop_token{}, [&] { ++ticks; }, 500ms);
    const auto start = Clock::now();
    reporter.stop();
    EXPECT_EQ(ticks, 0);
    EXPECT_LT(Clock::now() - start, 200ms);  // stop wakes the reporter, it doesn't sit out the interval
}

TEST(ProgressReporter, StopWaitsForATickUnderWay) {
    std::atomic<bool> tickStarted{false};
    std::atomic<bool> tickFinished{false};
    ProgressReporter reporter(
        std::stop_token{},
        [&] {
            tickStarted = true;
            std::this_thread::sleep_for(100ms);
            tickFinished = true;
        },
        10ms);
    // stop() must come during the callback's 100 ms sleep; called before the first tick, it would
    // leave tickFinished false.
    while (!tickStarted) {
        std::this_thread::sleep_for(1ms);
    }
    reporter.stop();
    EXPECT_TRUE(tickFinished);
}

TEST(ProgressReporter, CancellationEndsItAtOnce) {
    std::atomic<int> ticks{0};
    std::stop_source cancellation;
    ProgressReporter reporter(
        cancellation.get_token(), [&] { ++ticks; }, 30ms);
    std::this_thread::sleep_for(100ms);
    cancellation.request_stop();
    std::this_thread::sleep_for(20ms);  // a tick under way may still finish
    const int atCancel = ticks;
    // Over three intervals of 30 ms, in which a reporter that missed the cancellation would tick
    // again.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(ticks, atCancel);
    const auto start = Clock::now();
    reporter.stop();
    EXPECT_LT(Clock::now() - start, 100ms);
}

}  // namespace
}  // namespace qorvel::updater
