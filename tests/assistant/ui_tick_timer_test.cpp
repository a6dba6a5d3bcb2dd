/*
 * Checks that a call set through makeUiTickTimer runs on the thread inside Application::run and
 * not before its time. The callback records the time and the thread, then quits the loop, which
 * lets run return to the checks.
 */
#include "assistant/app/ui_tick_timer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <utility>

#include "platform/shell/application.h"

// The update timer on the UI thread's own timers, on a real message loop: the test thread is the UI
// thread.

namespace qorvel {
namespace {

using namespace std::chrono_literals;

TEST(UiTickTimer, CallsOnTheUiThreadOnceItsTimeHasCome) {
    auto created = shell::Application::create({.name = "tick-test", .description = "tick-test"});
    ASSERT_TRUE(created) << created.error().text();
    const std::shared_ptr<shell::Application> app = std::move(*created);
    const auto timer = makeUiTickTimer(app);

    const auto when = timer->now() + 80ms;
    std::optional<TickTimer::TimePoint> calledAt;
    std::thread::id calledOn;
    timer->callAt(when, [&] {
        calledAt = timer->now();
        calledOn = std::this_thread::get_id();
        app->quit();
    });
    std::promise<void> ended;
    // Without this thread a callback that never came would leave run waiting and the test hanging;
    // after ten seconds it fails the test and quits the loop.
    std::thread watchdog([&app, finished = ended.get_future()] {
        if (finished.wait_for(10s) == std::future_status::timeout) {
            ADD_FAILURE() << "the timer never called";
            app->quit();
        }
    });
    const Status ran = app->run();
    // Must come before join, or the watchdog would wait out its ten seconds and report a failure.
    ended.set_value();
    watchdog.join();

    EXPECT_TRUE(ran);
    ASSERT_TRUE(calledAt);
    EXPECT_GE(*calledAt, when);
    EXPECT_EQ(calledOn, std::this_thread::get_id());
}

}  // namespace
}  // namespace qorvel
