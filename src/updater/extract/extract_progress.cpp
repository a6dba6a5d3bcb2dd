/*
 * Counts written files into a share kept in an atomic, and words such a share as a whole
 * percentage.
 */
#include "updater/extract/extract_progress.h"

#include <array>
#include <cstdio>

namespace qorvel::updater {

void ExtractionProgress::fileWritten() {
    ++writtenFiles_;
    if (totalFiles_ == 0) {
        return;
    }
    const auto progress =
        static_cast<float>(static_cast<double>(writtenFiles_) / static_cast<double>(totalFiles_));
    // The -1 start lets the first file through, and n of n divides to exactly 1, so the end is
    // recorded however small the last step.
    if (progress > lastReportedProgress_.load() + 0.01F || progress == 1.0F) {
        lastReportedProgress_.store(progress);
    }
}

std::string extractionPercentText(float share) {
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "正在解压文件... %.0f%%", static_cast<double>(share * 100.0F));
    return text.data();
}

}  // namespace qorvel::updater
