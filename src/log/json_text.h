#pragma once

#include <string>
#include <string_view>

namespace qorvel::log {

// Appends `text` as a JSON string literal: quotes, backslashes and control characters escaped,
// every other character as plain UTF-8, and each byte that is not part of valid UTF-8 as U+FFFD.
void appendJsonString(std::string& out, std::string_view text);

}  // namespace qorvel::log
