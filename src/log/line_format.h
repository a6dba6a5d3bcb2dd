#pragma once

#include <string>
#include <string_view>

#include "log/log.h"
#include "log/time_format.h"

namespace qorvel::log {

// A finished event as the writers see it.
struct Record {
    Level level = Level::info;
    std::string_view fields;  // JSON members, each preceded by a comma
    std::string_view message;
    LocalTime time;
};

std::string_view levelName(Level level);

// {"level":"info",<fields>,"time":"...","message":"..."} and a line feed; no "message" when it is empty.
void appendJsonLine(std::string& out, const Record& record, TimePrecision precision);

}  // namespace qorvel::log
