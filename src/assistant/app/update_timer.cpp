#include "assistant/app/update_timer.h"

#include <chrono>
#include <functional>
#include <memory>
#include <utility>

#include "assistant/app/constants.h"
#include "assistant/app/tasks.h"
#include "log/log.h"

namespace qorvel {
namespace {

// The first tick strictly after `time` on the grid start + k * period.
TickTimer::TimePoint tickAfter(TickTimer::TimePoint start, std::chrono::nanoseconds period,
                               TickTimer::TimePoint time) {
    return start + period * ((time - start) / period + 1);
}

struct Ticker : std::enable_shared_from_this<Ticker> {
    Ticker(std::shared_ptr<TickTimer> t, std::chrono::nanoseconds p, Tick k)
        : timer(std::move(t)), start(timer->now()), period(p), tick(std::move(k)) {}

    void waitFor(TickTimer::TimePoint due) {
        timer->callAt(due, [self = shared_from_this()] { self->fire(); });
    }

    void fire() {
        // Ticks that come due while this one runs collapse into the next one.
        const TickTimer::TimePoint next = tickAfter(start, period, timer->now());
        tick([self = shared_from_this(), next] { self->waitFor(next); });
    }

    std::shared_ptr<TickTimer> timer;  // kept alive by the pending call, which holds the ticker
    TickTimer::TimePoint start;
    std::chrono::nanoseconds period;
    Tick tick;
};

}  // namespace

void runTicker(const std::shared_ptr<TickTimer>& timer, std::chrono::nanoseconds period, Tick tick) {
    auto ticker = std::make_shared<Ticker>(timer, period, std::move(tick));
    ticker->waitFor(ticker->start + period);
}

void startTicker(const std::shared_ptr<TickTimer>& timer, std::chrono::nanoseconds period,
                 std::function<void()> check) {
    // A check may block for a while (a slow service), so it runs on a task of its own, never on the
    // timer's thread.
    runTicker(timer, period, [check = std::move(check)](std::function<void()> done) {
        auto work = [check, done] {
            check();
            done();
        };
        if (auto started = startTask(std::move(work)); !started) {
            log::error().err(started.error()).msg("启动更新检查任务失败");
            done();
        }
    });
}

void startUpdateTimer(const std::shared_ptr<TickTimer>& timer, std::function<void()> check) {
    startTicker(timer, constants::updatePeriod, std::move(check));
}

}  // namespace qorvel
