#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "common/error.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

// A byte stream that counts what passes through it.
struct ProgressReader {
    // The wrapped stream: fills the buffer with up to its size, 0 at the end.
    std::function<Result<std::size_t>(std::span<char>)> Reader;
    // Bytes expected; 0 or less when the size is unknown.
    std::int64_t Total = 0;
    std::int64_t Current = 0;
    // Told after every read that delivered data.
    std::function<void(std::int64_t current, std::int64_t total)> CurrentCallback{};

    // The wrapped read's result, unchanged.
    Result<std::size_t> Read(std::span<char> buffer);
};

// The share of the download last recorded by the copy and read by the reporter. The copy records
// only steps of at least 0.01, or after 200 ms, or the end, so the reporter sees a settled value.
class DownloadProgress {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr float minimumStep = 0.01F;
    static constexpr std::chrono::milliseconds minimumPause{200};

    explicit DownloadProgress(Clock::time_point start) : lastUpdateTime_(start) {}

    // The copy's callback; does nothing when the total is unknown.
    void record(std::int64_t current, std::int64_t total, Clock::time_point now);

    // -1 while nothing is recorded.
    [[nodiscard]] float lastReported() const { return lastReportedProgress_.load(); }

private:
    std::atomic<float> lastReportedProgress_{-1.0F};
    Clock::time_point lastUpdateTime_;  // used by the copy alone
};

// The reporter's message for a recorded share ("正在下载更新... 50%"); nothing while none is recorded.
[[nodiscard]] std::optional<updateMessage> downloadProgressMessage(float lastReported);

}  // namespace qorvel::updater
