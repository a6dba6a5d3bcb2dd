#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string_view>

#include "common/error.h"
#include "log/background_job.h"
#include "log/file_handle.h"
#include "log/time_format.h"

namespace qorvel::log {

struct RotationSettings {
    std::filesystem::path path{"./app_all_levels_zero.log"};  // relative to the working directory
    std::uint64_t maxBytes = 10ULL * 1024 * 1024;
    std::size_t maxRotatedFiles = 5;
    std::chrono::hours maxRotatedAge{30 * 24};
    // Names the rotated copies and judges their age.
    std::function<SystemTime()> now = std::chrono::system_clock::now;
};

// Appends whole lines to a log file that never grows past the maximum size: a line that would take it
// past is written to a fresh file after the full one was renamed to its rotated name. The file is
// opened at the first write. Safe to call from any thread; each line is written under one lock.
class RotatingFileWriter {
public:
    explicit RotatingFileWriter(RotationSettings settings);
    RotatingFileWriter(const RotatingFileWriter&) = delete;
    RotatingFileWriter& operator=(const RotatingFileWriter&) = delete;
    ~RotatingFileWriter() = default;

    // Fails, with the line not written, when the line is longer than the maximum size or the file
    // can't be opened, rotated or written; the next write starts again from opening the file.
    Status write(std::string_view line);

private:
    Status makeRoomFor(std::uint64_t bytes);
    Status open();
    Status rotate();
    void removeOldRotatedFiles();

    RotationSettings settings_;
    std::mutex mutex_;
    FileHandle file_;
    std::uint64_t size_ = 0;
    BackgroundJob cleanup_;  // last: joined before the settings it reads go away
};

}  // namespace qorvel::log
