#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "common/error.h"

namespace qorvel::updater {

// What the assistant tells the updater on its command line.
struct UpdaterOptions {
    std::int64_t pid = -1;
    std::string dir{};
    std::string exe{};
    std::int64_t appId = 0;
    std::string version{};
};

// The command line ends the program instead: the text for standard error and the exit status (2 for a
// rejected command line, 0 after -h).
struct OptionsExit {
    int status = 0;
    std::string message{};
};

// Reads the options that follow the program name: one or two leading dashes, the value after "=" or as
// the next argument, integers in decimal or with 0x, 0o, 0b or a leading 0. Parsing stops at the first
// argument that is no option and after "--"; a repeated option keeps its last value.
[[nodiscard]] std::variant<UpdaterOptions, OptionsExit> parseOptions(std::span<const std::string> args);

// A signed 64-bit integer, decimal or with a base prefix ("0x1F", "-0o17", "0b101", "017", "42").
[[nodiscard]] Result<std::int64_t> parseInteger(std::string_view text);

}  // namespace qorvel::updater
