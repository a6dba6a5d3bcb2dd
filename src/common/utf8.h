#pragma once

#include <string>
#include <string_view>

namespace qorvel {

// Returns the bytes with every position where no well-formed UTF-8 sequence starts replaced by U+FFFD,
// one replacement per such byte, as a standard decoder does. Overlong forms, surrogates and code points
// above U+10FFFF count as ill-formed.
[[nodiscard]] std::string sanitizeUtf8(std::string_view bytes);

}  // namespace qorvel
