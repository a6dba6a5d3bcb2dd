#include "log/console_writer.h"

#include <algorithm>
#include <cstdio>

namespace qorvel::log {
namespace {

constexpr std::string_view reset = "\x1b[0m";
constexpr std::string_view grey = "\x1b[90m";
constexpr std::string_view keyColour = "\x1b[36m";

struct LevelTag {
    std::string_view colour;
    std::string_view tag;
};

LevelTag levelTag(Level level) {
    switch (level) {
        case Level::debug:
            return {"\x1b[33m", "DBG"};
        case Level::info:
            return {"\x1b[32m", "INF"};
        case Level::warn:
            return {"\x1b[31m", "WRN"};
        case Level::error:
            return {"\x1b[1;31m", "ERR"};
        case Level::fatal:
            return {"\x1b[1;31m", "FTL"};
    }
    return {reset, "???"};
}

void appendColoured(std::string& out, std::string_view colour, std::string_view text) {
    out += colour;
    out += text;
    out += reset;
}

// Length of the JSON value at the start of `text`: a string, an array or object (nesting and strings
// inside skipped), or a bare number or literal up to the next comma.
std::size_t jsonValueLength(std::string_view text) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
                if (depth == 0) {
                    return i + 1;
                }
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            ++depth;
        } else if (c == ']' || c == '}') {
            if (--depth <= 0) {
                return i + 1;
            }
        } else if (c == ',' && depth == 0) {
            return i;
        }
    }
    return text.size();
}

// A string that reads the same without its quotes is shown bare; anything else as its JSON.
std::string_view displayValue(std::string_view json) {
    if (json.size() < 3 || json.front() != '"') {
        return json;
    }
    const std::string_view inner = json.substr(1, json.size() - 2);
    return inner.find_first_of(" \\") == std::string_view::npos ? inner : json;
}

void appendFields(std::string& out, std::string_view fields) {
    while (fields.size() > 1 && fields.front() == ',') {
        fields.remove_prefix(1);
        const std::size_t keyLength = jsonValueLength(fields);
        const std::string_view key = fields.substr(0, keyLength);
        fields.remove_prefix(std::min(fields.size(), keyLength + 1));  // the key and its colon
        const std::size_t valueLength = jsonValueLength(fields);
        out += ' ';
        out += keyColour;
        out += displayValue(key);
        out += '=';
        out += reset;
        out += displayValue(fields.substr(0, valueLength));
        fields.remove_prefix(valueLength);
    }
}

}  // namespace

TextSink standardErrorSink() {
    return [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
}

std::string consoleLine(const Record& record) {
    std::string line;
    line.reserve(64 + record.message.size() + record.fields.size());
    std::string time;
    appendRfc3339(time, record.time, TimePrecision::seconds);
    appendColoured(line, grey, time);
    line += ' ';
    const LevelTag level = levelTag(record.level);
    appendColoured(line, level.colour, level.tag);
    // A printf-style message keeps its final line feed in the file; the console line ends anyway.
    std::string_view message = record.message;
    while (!message.empty() && message.back() == '\n') {
        message.remove_suffix(1);
    }
    if (!message.empty()) {
        line += ' ';
        line += message;
    }
    appendFields(line, record.fields);
    line += '\n';
    return line;
}

}  // namespace qorvel::log
