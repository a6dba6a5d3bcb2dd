#include "log/logger.h"

#include <string>
#include <utility>

#include "log/line_format.h"

namespace qorvel::log {
namespace {

Logger* installedLogger = nullptr;

// Never destroyed, so that logging stays safe however late in the process it happens.
Logger& earlyLogger() {
    static auto* logger = new EarlyLogger();
    return *logger;
}

std::string jsonLine(const Record& record, TimePrecision precision) {
    std::string line;
    line.reserve(96 + record.fields.size() + record.message.size());
    appendJsonLine(line, record, precision);
    return line;
}

}  // namespace

EarlyLogger::EarlyLogger(Clock clock, TextSink sink) : clock_(std::move(clock)), sink_(std::move(sink)) {}

void EarlyLogger::write(Level level, std::string_view fields, std::string_view message) {
    sink_(jsonLine({level, fields, message, clock_.localNow()}, TimePrecision::seconds));
}

FileLogger::FileLogger(Clock clock, std::unique_ptr<RotatingFileWriter> file, TextSink console)
    : clock_(std::move(clock)), file_(std::move(file)), console_(std::move(console)) {}

void FileLogger::write(Level level, std::string_view fields, std::string_view message) {
    const Record record{level, fields, message, clock_.localNow()};
    if (auto written = file_->write(jsonLine(record, TimePrecision::milliseconds)); !written) {
        console_("日志写入失败: " + written.error().text() + "\n");
        return;
    }
    console_(consoleLine(record));
}

Logger& currentLogger() {
    return installedLogger != nullptr ? *installedLogger : earlyLogger();
}

std::unique_ptr<Logger> replaceLogger(std::unique_ptr<Logger> next) {
    std::unique_ptr<Logger> previous(installedLogger);
    installedLogger = next.release();
    return previous;
}

}  // namespace qorvel::log

namespace qorvel {

void InitLogging() {
    auto file = std::make_unique<log::RotatingFileWriter>(log::RotationSettings{});
    // The logger stays installed for the rest of the process (never destroyed), since tasks that
    // still run while the process ends may log.
    log::replaceLogger(
        std::make_unique<log::FileLogger>(log::Clock{}, std::move(file), log::standardErrorSink()));
}

}  // namespace qorvel
