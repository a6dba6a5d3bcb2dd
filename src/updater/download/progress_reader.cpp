/*
 * Turns the byte counts of a running copy into shares fit for display. Read adds up what arrived
 * and calls back, record thins those calls into few stored values, and downloadProgressMessage
 * words one of them.
 */
#include "updater/download/progress_reader.h"

#include <cstdio>
#include <string>

namespace qorvel::updater {

Result<std::size_t> ProgressReader::Read(std::span<char> buffer) {
    auto count = Reader(buffer);
    if (count && *count > 0) {
        Current += static_cast<std::int64_t>(*count);
        if (CurrentCallback) {
            CurrentCallback(Current, Total);
        }
    }
    return count;
}

void DownloadProgress::record(std::int64_t current, std::int64_t total, Clock::time_point now) {
    if (total <= 0) {
        return;
    }
    const auto progress = static_cast<float>(static_cast<double>(current) / static_cast<double>(total));
    const float last = lastReportedProgress_.load();
    // The initial -1 lets the first share through, even 0.001. After 0.50, a share of 0.505 is
    // stored only once 200 ms have passed.
    if (progress >= last + minimumStep || now - lastUpdateTime_ >= minimumPause || progress == 1.0F) {
        lastReportedProgress_.store(progress);
        lastUpdateTime_ = now;
    }
}

std::optional<updateMessage> downloadProgressMessage(float lastReported) {
    if (lastReported < 0.0F) {
        return std::nullopt;
    }
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.0f", static_cast<double>(lastReported * 100.0F));
    return updateMessage{.status = "正在下载更新... " + std::string(percent) + "%", .progress = lastReported};
}

}  // namespace qorvel::updater
