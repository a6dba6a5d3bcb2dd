#pragma once

#include <functional>

#include "common/error.h"

namespace qorvel {

// Runs `work` on a thread of its own that nobody waits for: it ends when `work` returns or with the
// process. Fails when the system gives no thread.
Status startTask(std::function<void()> work);

}  // namespace qorvel
