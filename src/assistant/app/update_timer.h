#pragma once

#include <chrono>
#include <functional>

#include "common/error.h"

namespace qorvel {

// The time source of the ticker; tests drive it by hand.
class TickClock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TickClock() = default;
    TickClock(const TickClock&) = delete;
    TickClock& operator=(const TickClock&) = delete;
    virtual ~TickClock() = default;

    virtual TimePoint now() = 0;
    // Returns once `when` has come; false ends the ticker.
    virtual bool waitUntil(TimePoint when) = 0;
};

// Calls `tick` every `period`, counted from the start, the first time one period after the start. A tick
// runs to its end before the next one: the ticks that fall due meanwhile merge into one, run at once.
void runTicker(TickClock& clock, std::chrono::nanoseconds period, const std::function<void()>& tick);

// Starts the task that runs the update check every update period for the rest of the process.
Status startUpdateTimer(std::function<void()> check);

}  // namespace qorvel
