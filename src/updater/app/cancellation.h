#pragma once

#include <chrono>
#include <stop_token>

#include "common/error.h"

namespace qorvel::updater {

// The text of the cancellation signal, which a step's own cancellation text wraps.
[[nodiscard]] Error cancellationError();

// Waits `duration`, or less when the signal fires meanwhile.
void pauseFor(std::chrono::milliseconds duration, const std::stop_token& cancellation);

}  // namespace qorvel::updater
