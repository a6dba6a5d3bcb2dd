#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorvel::log {

// Appends `text` as a JSON string literal: quotes, backslashes and control characters escaped,
// every other character as plain UTF-8, and each byte that is not part of valid UTF-8 as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when there is none
// (a stray continuation byte, an overlong form, a surrogate, a truncated sequence...).
std::size_t utf8SequenceLength(std::string_view text);

}  // namespace qorvel::log
