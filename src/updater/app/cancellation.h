#pragma once

#include "common/error.h"

namespace qorvel::updater {

// The text of the cancellation signal, which a step's own cancellation text wraps.
[[nodiscard]] Error cancellationError();

}  // namespace qorvel::updater
