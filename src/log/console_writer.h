#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "log/line_format.h"

namespace qorvel::log {

// Where the human-readable copy and complaints about the log file go; standard error in the program.
using TextSink = std::function<void(std::string_view)>;

TextSink standardErrorSink();

// The console copy of an event, with terminal colours: grey local time to the second, a three-letter
// level tag, the message, then the fields as key=value. Ends with a line feed.
std::string consoleLine(const Record& record);

}  // namespace qorvel::log
