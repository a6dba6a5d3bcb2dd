#pragma once

// Takes the place of the process's logger in a test and keeps every event, so tests can check what
// was logged without reading files.

#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "log/log.h"
#include "log/logger.h"

namespace qorvel::testing {

struct LoggedEvent {
    log::Level level;
    nlohmann::json fields;  // the event's own fields as one object
    std::string message;

    // The "error" field, empty when there is none.
    [[nodiscard]] std::string error() const { return fields.value("error", ""); }
};

// Level, message and error of an event: what most checks of a log sequence compare.
struct EventSummary {
    log::Level level;
    std::string message;
    std::string error;

    bool operator==(const EventSummary&) const = default;
};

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

    [[nodiscard]] std::vector<EventSummary> summaries() {
        std::vector<EventSummary> summaries;
        for (const LoggedEvent& event : events()) {
            summaries.push_back({event.level, event.message, event.error()});
        }
        return summaries;
    }

    [[nodiscard]] std::vector<std::string> messages() {
        std::vector<std::string> texts;
        for (const LoggedEvent& event : events()) {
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
            // The fields come as JSON members, each led by a comma.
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

}  // namespace qorvel::testing
