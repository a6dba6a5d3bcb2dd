/*
 * Writes timestamped lines to the console and an appended file, or to the fallback stream alone
 * when the file didn't open. The constructor decides which, and a mutex keeps the lines of
 * concurrent writers whole.
 */
#include "updater/app/updater_log.h"

#include <array>
#include <cstdio>

#include "log/time_format.h"

namespace qorvel::updater {

UpdaterLog::UpdaterLog(const char* path, std::FILE* console, std::FILE* fallback)
    : file_(std::fopen(path, "ab")), console_(console), fallback_(fallback) {}

// Closes only the file opened here; the other two streams stay the caller's.
UpdaterLog::~UpdaterLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void UpdaterLog::write(std::string_view message) {
    const std::string line = logLine(std::chrono::system_clock::now(), message) + "\n";
    std::scoped_lock lock(mutex_);
    if (file_ == nullptr) {
        std::fwrite(line.data(), 1, line.size(), fallback_);
        std::fflush(fallback_);
        return;
    }
    std::fwrite(line.data(), 1, line.size(), console_);
    std::fflush(console_);
    std::fwrite(line.data(), 1, line.size(), file_);
    std::fflush(file_);
}

std::string logLine(std::chrono::system_clock::time_point when, std::string_view message) {
    // The offset is added first, so the day and the time of day are both local: 00:00:00.9 UTC at
    // an offset of eight hours gives 08:00:00.
    const auto local = std::chrono::floor<std::chrono::seconds>(when) + log::localUtcOffset(when);
    const auto day = std::chrono::floor<std::chrono::days>(local);
    const std::chrono::year_month_day date{day};
    const std::chrono::hh_mm_ss time{local - day};
    std::array<char, 32> stamp{};
    std::snprintf(stamp.data(), stamp.size(), "%04d/%02u/%02u %02d:%02d:%02d ", static_cast<int>(date.year()),
                  static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                  static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                  static_cast<int>(time.seconds().count()));
    return std::string(stamp.data()).append(message);
}

}  // namespace qorvel::updater
