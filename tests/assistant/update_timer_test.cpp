#include "assistant/app/update_timer.h"

// Asio's executor comparisons trip GCC's null-dereference analysis when optimising: a false positive.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wnull-dereference"
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "assistant/app/tasks.h"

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

// On the real loop: each check on a task of its own, one at a time, and the loop's thread never blocked.
TEST(UpdateTimer, ChecksRunOneAtATimeOnTasksOfTheirOwn) {
    struct Seen {
        std::mutex mutex;
        std::set<std::thread::id> threads;
        std::atomic<int> running{0};
        std::atomic<int> overlaps{0};
        std::atomic<int> checks{0};
    };
    const auto seen = std::make_shared<Seen>();
    ASSERT_TRUE(startTicker(5ms, [seen] {
        if (seen->running.fetch_add(1) != 0) {
            ++seen->overlaps;
        }
        {
            const std::lock_guard lock(seen->mutex);
            seen->threads.insert(std::this_thread::get_id());
        }
        std::this_thread::sleep_for(15ms);  // longer than the period: ticks merge
        --seen->running;
        ++seen->checks;
    }));
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (seen->checks < 4 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_GE(seen->checks, 4);
    EXPECT_EQ(seen->overlaps, 0);
    std::promise<std::thread::id> loopThread;
    boost::asio::post(**sharedLoop(), [&loopThread] { loopThread.set_value(std::this_thread::get_id()); });
    const std::thread::id loopId = loopThread.get_future().get();
    const std::lock_guard lock(seen->mutex);
    EXPECT_FALSE(seen->threads.contains(loopId)) << "a check blocked the shared loop";
}

}  // namespace
}  // namespace qorvel
