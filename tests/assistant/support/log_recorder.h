#pragma once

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
    std::string message;
    std::string error;  // the "error" field, empty when there is none

    bool operator==(const LoggedEvent&) const = default;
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

private:
    class Sink final : public log::Logger {
    public:
        explicit Sink(LogRecorder& owner) : owner_(owner) {}
        void write(log::Level level, std::string_view fields, std::string_view message) override {
            // The fields come as JSON members, each led by a comma.
            const auto object =
                nlohmann::json::parse("{" + std::string(fields.empty() ? fields : fields.substr(1)) + "}");
            const std::lock_guard lock(owner_.mutex_);
            owner_.events_.push_back({level, std::string(message), object.value("error", "")});
        }

    private:
        LogRecorder& owner_;
    };

    std::mutex mutex_;
    std::vector<LoggedEvent> events_;
    std::unique_ptr<log::Logger> previous_;
};

}  // namespace qorvel::testing
