#pragma once

#include <chrono>
#include <functional>
#include <memory>

#include "common/error.h"

namespace qorvel {

// The timer under the ticker; tests drive it by hand.
class TickTimer {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    TickTimer() = default;
    TickTimer(const TickTimer&) = delete;
    TickTimer& operator=(const TickTimer&) = delete;
    virtual ~TickTimer() = default;

    virtual TimePoint now() = 0;
    // Calls `action` once `when` has come. May be called from any thread; one call is pending at a time.
    virtual void callAt(TimePoint when, std::function<void()> action) = 0;
};

// A tick's work: it calls `done`, from any thread, once it has ended.
using Tick = std::function<void(std::function<void()> done)>;

// Calls `tick` every `period`, counted from the start, the first time one period after the start. A tick
// runs to its end before the next one: the ticks that fall due meanwhile merge into one, run at once.
void runTicker(const std::shared_ptr<TickTimer>& timer, std::chrono::nanoseconds period, Tick tick);

// Runs `check` every `period` on a task of its own, timed by `timer`.
void startTicker(const std::shared_ptr<TickTimer>& timer, std::chrono::nanoseconds period,
                 std::function<void()> check);

// Starts the update check every update period for the rest of the process.
void startUpdateTimer(const std::shared_ptr<TickTimer>& timer, std::function<void()> check);

}  // namespace qorvel
