/*
 * Joins arguments into one Windows command line, quoting each so that blanks, quotes and
 * backslashes survive the receiver's parsing.
 */
#include "common/command_line.h"

#include <cstddef>

namespace qorvel {
namespace {

bool hasBlank(std::string_view text) {
    return text.find_first_of(" \t") != std::string_view::npos;
}

}  // namespace

std::string quoteArgument(std::string_view argument) {
    if (argument.empty()) {
        return "\"\"";
    }
    if (argument.find_first_of(" \t\"\\") == std::string_view::npos) {
        return std::string(argument);
    }
    const bool enclose = hasBlank(argument);
    std::string quoted;
    if (enclose) {
        quoted += '"';
    }
    std::size_t backslashes = 0;
    for (const char c : argument) {
        if (c == '\\') {
            ++backslashes;
        } else if (c == '"') {
            // The run itself was already copied, so this adds its second half: a\"b has one
            // backslash, gets two more and becomes a\\\"b.
            quoted.append(backslashes + 1, '\\');  // the run of backslashes doubled, one more for the quote
            backslashes = 0;
        } else {
            backslashes = 0;
        }
        quoted += c;
    }
    if (enclose) {
        quoted.append(backslashes, '\\');
        quoted += '"';
    }
    return quoted;
}

std::string buildCommandLine(std::span<const std::string> arguments) {
    std::string line;
    // Empty before the first argument, so the line has no leading blank.
    std::string_view separator;
    for (const std::string& argument : arguments) {
        line += separator;
        line += quoteArgument(argument);
        separator = " ";
    }
    return line;
}

}  // namespace qorvel
