#include "assistant/app/update_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <vector>

namespace qorvel {
namespace {

using namespace std::chrono_literals;
using Hours = std::chrono::duration<double, std::ratio<3600>>;

// Time passes only when the ticker waits or a check takes its time; the ticker stops at the horizon.
class FakeClock final : public TickClock {
public:
    explicit FakeClock(std::chrono::nanoseconds horizon) : horizon_(start + horizon) {}

    TimePoint now() override { return now_; }
    bool waitUntil(TimePoint when) override {
        now_ = std::max(now_, when);
        return now_ <= horizon_;
    }
    void pass(std::chrono::nanoseconds time) { now_ += time; }

    const TimePoint start{};

private:
    TimePoint horizon_;
    TimePoint now_ = start;
};

struct Case {
    const char* name;
    std::vector<Hours> checkDurations;   // of the checks in turn; the last one repeats
    std::vector<double> expectedStarts;  // hours after start
};

// Names the case in test listings.
void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class UpdateTimerTest : public ::testing::TestWithParam<Case> {};

TEST_P(UpdateTimerTest, StartsChecksAtTheExpectedTimes) {
    const Case& c = GetParam();
    FakeClock clock(13h);
    std::vector<double> starts;
    bool running = false;
    runTicker(clock, 3h, [&] {
        EXPECT_FALSE(running) << "checks overlap";
        running = true;
        starts.push_back(Hours(clock.now() - clock.start).count());
        const std::size_t index = std::min(starts.size(), c.checkDurations.size()) - 1;
        clock.pass(std::chrono::duration_cast<std::chrono::nanoseconds>(c.checkDurations[index]));
        running = false;
    });
    EXPECT_EQ(starts, c.expectedStarts);
}

INSTANTIATE_TEST_SUITE_P(
    Ticks, UpdateTimerTest,
    ::testing::Values(
        // No check at start; one every 3 hours from the start.
        Case{"InstantChecks", {Hours(0)}, {3, 6, 9, 12}},
        // A check shorter than the period does not shift the grid.
        Case{"ShortChecks", {Hours(0.5)}, {3, 6, 9, 12}},
        // Ticks at 6 and 9 fall due during a 7-hour check and merge into one, run at once at 10;
        // the grid goes on at 12.
        Case{"LongCheckMergesTicks", {Hours(7), Hours(0)}, {3, 10, 12}},
        // A check that ends exactly on a tick: that tick runs at once, nothing is lost or doubled.
        Case{"CheckEndsOnATick", {Hours(3), Hours(0)}, {3, 6, 9, 12}},
        // Every check overruns: one pending tick each time, never a queue.
        Case{"EveryCheckOverruns", {Hours(4)}, {3, 7, 11}}),
    [](const auto& instance) { return std::string(instance.param.name); });

}  // namespace
}  // namespace qorvel
