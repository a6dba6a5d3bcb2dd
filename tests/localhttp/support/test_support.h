#pragma once

// Folders, files and a log recorder for the local service's tests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "log/logger.h"

namespace qorvel::localhttp::testing {

namespace fs = std::filesystem;

// A fresh empty folder for one test, removed with everything in it afterwards.
class TempFolder {
public:
    TempFolder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("qorvel-localhttp-" + std::to_string(random()));
        fs::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The file's bytes, empty when it can't be read.
inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    std::string bytes(static_cast<std::size_t>(std::max<std::streamoff>(in.tellg(), 0)), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every path below the folder, relative to it, with a slash as separator.
inline std::vector<std::string> treeOf(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::ranges::sort(entries);
    return entries;
}

struct LoggedEvent {
    log::Level level;
    nlohmann::json fields;  // the event's own fields as one object
    std::string message;
};

// Takes the place of the process's logger while it lives and keeps every event.
class LogRecorder {
public:
    LogRecorder() : previous_(log::replaceLogger(std::make_unique<Sink>(*this))) {}
    ~LogRecorder() { log::replaceLogger(std::move(previous_)); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    [[nodiscard]] std::vector<LoggedEvent> events() {
        const std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const auto& event : events()) {
            texts.push_back(event.message);
        }
        return texts;
    }
    void clear() {
        const std::lock_guard lock(mutex_);
        events_.clear();
    }

private:
    class Sink final : public log::Logger {
    public:
        explicit Sink(LogRecorder& owner) : owner_(owner) {}
        void write(log::Level level, std::string_view fields, std::string_view message) override {
            // The fields come as members each led by a comma.
            const std::string object = "{" + std::string(fields.empty() ? fields : fields.substr(1)) + "}";
            const std::lock_guard lock(owner_.mutex_);
            owner_.events_.push_back({level, nlohmann::json::parse(object), std::string(message)});
        }

    private:
        LogRecorder& owner_;
    };

    std::mutex mutex_;
    std::vector<LoggedEvent> events_;
    std::unique_ptr<log::Logger> previous_;
};

}  // namespace qorvel::localhttp::testing
