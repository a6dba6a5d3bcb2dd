#pragma once

#include <chrono>
#include <functional>

#include "log/time_format.h"

namespace qorvel::log {

// Where the logger takes the time of an event from; tests give it a fixed instant and zone.
struct Clock {
    std::function<SystemTime()> now = std::chrono::system_clock::now;
    std::function<std::chrono::minutes(SystemTime)> utcOffset = localUtcOffset;

    [[nodiscard]] LocalTime localNow() const {
        const SystemTime instant = now();
        return {instant, utcOffset(instant)};
    }
};

}  // namespace qorvel::log
