/*
 * Assembles a log event as one JSON object by appending its pieces in a fixed order to the
 * caller's buffer.
 */
#include "log/line_format.h"

#include "log/json_text.h"

namespace qorvel::log {

std::string_view levelName(Level level) {
    switch (level) {
        case Level::debug:
            return "debug";
        case Level::info:
            return "info";
        case Level::warn:
            return "warn";
        case Level::error:
            return "error";
        case Level::fatal:
            return "fatal";
    }
    return "info";
}

void appendJsonLine(std::string& out, const Record& record, TimePrecision precision) {
    out += R"({"level":")";
    out += levelName(record.level);
    out += '"';
    // Copied unescaped, so the fields must already be valid JSON; their leading commas let an
    // empty list add nothing.
    out += record.fields;
    out += R"(,"time":")";
    appendRfc3339(out, record.time, precision);
    out += '"';
    if (!record.message.empty()) {
        out += R"(,"message":)";
        appendJsonString(out, record.message);
    }
    // Line feeds inside the message were escaped above, so they cannot split the line.
    out += "}\n";
}

}  // namespace qorvel::log
