#pragma once

#include <atomic>
#include <cstddef>
#include <string>

namespace qorvel::updater {

// The share of written files, as the writing pass records it and the reporter reads it. A new share is
// recorded when it is more than 0.01 above the last one (strictly), or when it is exactly 1.
class ExtractionProgress {
public:
    explicit ExtractionProgress(std::size_t totalFiles) : totalFiles_(totalFiles) {}

    void fileWritten();

    [[nodiscard]] std::size_t writtenFiles() const { return writtenFiles_; }

    // -1 until the first record.
    [[nodiscard]] float lastReported() const { return lastReportedProgress_.load(); }

private:
    std::size_t totalFiles_;
    std::size_t writtenFiles_ = 0;
    std::atomic<float> lastReportedProgress_{-1.0F};
};

// "正在解压文件... 42%" for a share of 0.42.
[[nodiscard]] std::string extractionPercentText(float share);

}  // namespace qorvel::updater
