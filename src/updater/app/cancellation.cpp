#include "updater/app/cancellation.h"

#include <condition_variable>
#include <mutex>

namespace qorvel::updater {

Error cancellationError() {
    return Error("操作已取消", ErrorCode::cancelled);
}

void pauseFor(std::chrono::milliseconds duration, const std::stop_token& cancellation) {
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait_for(lock, cancellation, duration, [] { return false; });
}

}  // namespace qorvel::updater
