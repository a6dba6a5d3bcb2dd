#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace qorvel::updater {

// The updater's few log lines: "YYYY/MM/DD hh:mm:ss message", to standard output and the log file, or
// to standard error when the file could not be opened. Safe to use from several threads.
class UpdaterLog {
public:
    static constexpr const char* fileName = "app_updater.log";

    // Opens `path` for appending, created when missing; without it the lines go to `fallback`.
    UpdaterLog(const char* path, std::FILE* console, std::FILE* fallback);
    ~UpdaterLog();
    UpdaterLog(const UpdaterLog&) = delete;
    UpdaterLog& operator=(const UpdaterLog&) = delete;

    // Each line is flushed at once, so nothing is lost when the process ends abruptly.
    void write(std::string_view message);

private:
    std::mutex mutex_;
    std::FILE* file_;
    std::FILE* console_;
    std::FILE* fallback_;
};

// Starts the log's copy of each text the window put on its status line.
inline constexpr std::string_view statusLinePrefix = "状态: ";

// One log line without its line end, in local time.
[[nodiscard]] std::string logLine(std::chrono::system_clock::time_point when, std::string_view message);

}  // namespace qorvel::updater
