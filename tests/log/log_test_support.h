/*
 * Shared helpers for the log tests: files and lines on one side, controllable time and captured
 * console output on the other. A test hands a logger or writer a clock that is fixed or moved by
 * hand, and a sink that collects text, then inspects the results. The clock source and the sink
 * point back into their objects, so those must outlive whatever uses them.
 */
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "log/clock.h"
#include "log/console_writer.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::log::testing {

namespace fs = std::filesystem;

using qorvel::testing::readFile;
using qorvel::testing::TempFolder;

// Replaces an existing file, and needs its folder to exist. Binary mode keeps Windows from turning
// line feeds into CR LF.
inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Splits at line feeds; every line must end with one.
inline std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    // "a\nb" returns just "a" and fails here, as start is 2 and the size 3; empty text passes with
    // no lines.
    EXPECT_EQ(start, text.size()) << "text does not end with a line feed";
    return lines;
}

inline SystemTime utc(int year, unsigned month, unsigned day, int hour, int minute, int second,
                      int millis = 0) {
    using namespace std::chrono;
    // Times are added as durations, so a minute of 60 carries into the next hour.
    return SystemTime(
        sys_days(year_month_day{std::chrono::year(year), std::chrono::month(month), std::chrono::day(day)}) +
        hours(hour) + minutes(minute) + seconds(second) + milliseconds(millis));
}

// 2025-03-04T05:06:07.089Z, the instant of the documented example.
inline SystemTime exampleInstant() {
    return utc(2025, 3, 4, 5, 6, 7, 89);
}

inline Clock fixedClock(SystemTime instant, std::chrono::minutes utcOffset) {
    return Clock{[instant] { return instant; }, [utcOffset](SystemTime) { return utcOffset; }};
}

// A clock the test moves on by hand; safe to read from the writer's and its clean-up's threads.
class ManualClock {
public:
    // Anything finer than a millisecond is cut off.
    explicit ManualClock(SystemTime start) : millis_(toMillis(start)) {}

    void advance(std::chrono::milliseconds step) { millis_ += step.count(); }
    [[nodiscard]] SystemTime now() const { return SystemTime(std::chrono::milliseconds(millis_.load())); }
    // The function reads the clock at each call, so it follows later advances.
    [[nodiscard]] std::function<SystemTime()> source() const {
        return [this] { return now(); };
    }

private:
    static long long toMillis(SystemTime t) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
    }
    std::atomic<long long> millis_;
};

// Collects what a logger writes to its console.
class CapturedText {
public:
    TextSink sink() {
        return [this](std::string_view text) {
            // Writers on different threads can't interleave within one piece of text, and text()
            // copies under the same lock.
            const std::lock_guard lock(mutex_);
            text_ += text;
        };
    }
    std::string text() {
        const std::lock_guard lock(mutex_);
        return text_;
    }

private:
    std::mutex mutex_;
    std::string text_;
};

}  // namespace qorvel::log::testing
