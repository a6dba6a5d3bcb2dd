#pragma once

#include <span>
#include <string>
#include <string_view>

namespace qorvel {

// Quotes one argument so that the Microsoft C run-time's argument parser gives it back unchanged: an empty
// argument becomes "", one without blank, tab, double quote or backslash stays as it is; otherwise each
// double quote gets a backslash, backslashes before a double quote are doubled, and an argument with a
// blank or tab is enclosed in double quotes with its trailing backslashes doubled. An argument with
// double quotes but no blank or tab is not enclosed.
[[nodiscard]] std::string quoteArgument(std::string_view argument);

// The command line of an argument vector, program name first: the quoted arguments joined by single
// blanks. The run-time reads the program name by simpler rules, which give back every path that Windows
// allows, since no path holds a double quote.
[[nodiscard]] std::string buildCommandLine(std::span<const std::string> arguments);

}  // namespace qorvel
