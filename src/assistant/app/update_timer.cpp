#include "assistant/app/update_timer.h"

#include <thread>
#include <utility>

#include "assistant/app/constants.h"
#include "assistant/app/tasks.h"

namespace qorvel {
namespace {

class SteadyClock final : public TickClock {
public:
    TimePoint now() override { return std::chrono::steady_clock::now(); }
    bool waitUntil(TimePoint when) override {
        std::this_thread::sleep_until(when);
        return true;
    }
};

// The first tick strictly after `time` on the grid start + k * period.
TickClock::TimePoint tickAfter(TickClock::TimePoint start, std::chrono::nanoseconds period,
                               TickClock::TimePoint time) {
    return start + period * ((time - start) / period + 1);
}

}  // namespace

void runTicker(TickClock& clock, std::chrono::nanoseconds period, const std::function<void()>& tick) {
    const TickClock::TimePoint start = clock.now();
    TickClock::TimePoint due = start + period;
    while (clock.waitUntil(due)) {
        // Ticks that come due while this one runs collapse into the next one.
        due = tickAfter(start, period, clock.now());
        tick();
    }
}

Status startUpdateTimer(std::function<void()> check) {
    return startTask([check = std::move(check)] {
        SteadyClock clock;
        runTicker(clock, constants::updatePeriod, check);
    });
}

}  // namespace qorvel
