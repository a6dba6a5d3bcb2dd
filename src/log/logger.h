#pragma once

#include <memory>
#include <string_view>

#include "log/clock.h"
#include "log/console_writer.h"
#include "log/log.h"
#include "log/rotating_file_writer.h"

namespace qorvel::log {

// Where finished events go. The process has one current logger (currentLogger()).
class Logger {
public:
    Logger() = default;
    Logger(const Logger&) = delete;
    Logger& operator=(const Logger&) = delete;
    virtual ~Logger() = default;

    virtual void write(Level level, std::string_view fields, std::string_view message) = 0;
};

// The logger before set-up: JSON lines of the usual shape on standard error, time to the second.
class EarlyLogger final : public Logger {
public:
    explicit EarlyLogger(Clock clock = {}, TextSink sink = standardErrorSink());
    void write(Level level, std::string_view fields, std::string_view message) override;

private:
    Clock clock_;
    TextSink sink_;
};

// The logger after set-up: each event as a JSON line into the rotating file, then its console copy.
// An event the file did not take gets no console copy, only a complaint with the cause.
class FileLogger final : public Logger {
public:
    FileLogger(Clock clock, std::unique_ptr<RotatingFileWriter> file, TextSink console);
    void write(Level level, std::string_view fields, std::string_view message) override;

private:
    Clock clock_;
    std::unique_ptr<RotatingFileWriter> file_;
    TextSink console_;
};

Logger& currentLogger();

// Makes `next` the current logger and hands back the one it replaces (none while the early logger
// was current). Only while no other thread logs: at start-up, and in tests.
std::unique_ptr<Logger> replaceLogger(std::unique_ptr<Logger> next);

}  // namespace qorvel::log
