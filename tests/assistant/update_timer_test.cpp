#include "assistant/app/update_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <thread>
#include <utility>
#include <vector>

namespace qorvel {
namespace {

using namespace std::chrono_literals;
using Hours = std::chrono::duration<double, std::ratio<3600>>;

// Time passes only when the timer is waited for or a check takes its time; nothing runs after the horizon.
class FakeTimer final : public TickTimer {
public:
    explicit FakeTimer(std::chrono::nanoseconds horizon) : horizon_(start + horizon) {}

    TimePoint now() override { return now_; }
    void callAt(TimePoint when, std::function<void()> action) override {
        EXPECT_FALSE(action_) << "two calls pending at once";
        when_ = when;
        action_ = std::move(action);
    }
    void pass(std::chrono::nanoseconds time) { now_ += time; }

    // Runs the pending calls in turn until the next one lies beyond the horizon, then drops that one
    // (it holds the ticker, which holds this timer).
    void runToHorizon() {
        while (action_ && std::max(now_, when_) <= horizon_) {
            now_ = std::max(now_, when_);
            std::exchange(action_, nullptr)();
        }
        action_ = nullptr;
    }

    const TimePoint start{};

private:
    TimePoint horizon_;
    TimePoint now_ = start;
    TimePoint when_{};
    std::function<void()> action_;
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
    const auto timer = std::make_shared<FakeTimer>(13h);
    std::vector<double> starts;
    bool running = false;
    runTicker(timer, 3h, [&](const std::function<void()>& done) {
        EXPECT_FALSE(running) << "checks overlap";
        running = true;
        starts.push_back(Hours(timer->now() - timer->start).count());
        const std::size_t index = std::min(starts.size(), c.checkDurations.size()) - 1;
        timer->pass(std::chrono::duration_cast<std::chrono::nanoseconds>(c.checkDurations[index]));
        running = false;
        done();
    });
    timer->runToHorizon();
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

// Real time, each call on a thread of its own that marks itself; it stops calling once told.
class ThreadTimer final : public TickTimer, public std::enable_shared_from_this<ThreadTimer> {
public:
    static thread_local bool inCall;

    TimePoint now() override { return std::chrono::steady_clock::now(); }
    void callAt(TimePoint when, std::function<void()> action) override {
        std::thread([self = shared_from_this(), when, action = std::move(action)] {
            std::this_thread::sleep_until(when);
            if (!self->stopped) {
                inCall = true;
                action();
            }
        }).detach();
    }

    std::atomic<bool> stopped{false};
};

thread_local bool ThreadTimer::inCall = false;

// Each check on a task of its own, one at a time, never on the timer's thread.
TEST(UpdateTimer, ChecksRunOneAtATimeOnTasksOfTheirOwn) {
    struct Seen {
        std::atomic<int> running{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> onTimerThread{0};
        std::atomic<int> checks{0};
    };
    const auto seen = std::make_shared<Seen>();
    const auto timer = std::make_shared<ThreadTimer>();
    startTicker(timer, 5ms, [seen] {
        if (seen->running.fetch_add(1) != 0) {
            ++seen->overlaps;
        }
        if (ThreadTimer::inCall) {
            ++seen->onTimerThread;
        }
        std::this_thread::sleep_for(15ms);  // longer than the period: ticks merge
        --seen->running;
        ++seen->checks;
    });
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen->checks < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    timer->stopped = true;
    EXPECT_GE(seen->checks, 4);
    EXPECT_EQ(seen->overlaps, 0);
    EXPECT_EQ(seen->onTimerThread, 0) << "a check blocked the timer's thread";
}

}  // namespace
}  // namespace qorvel
