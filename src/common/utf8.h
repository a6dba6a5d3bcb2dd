#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qorvel {

inline constexpr std::string_view replacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// Length of the well-formed UTF-8 sequence at the start of `text`, or 0 when there is none (a stray
// continuation byte, an overlong form, a surrogate, a value above U+10FFFF, a truncated sequence).
[[nodiscard]] std::size_t utf8SequenceLength(std::string_view text);

// Whether a well-formed UTF-8 sequence starts at every position of `bytes`, so that sanitizeUtf8 would
// leave them as they are.
[[nodiscard]] bool isWellFormedUtf8(std::string_view bytes);

// Returns the bytes with every position where no well-formed UTF-8 sequence starts replaced by U+FFFD,
// one replacement per such byte, as a standard decoder does. Overlong forms, surrogates and code points
// above U+10FFFF count as ill-formed.
[[nodiscard]] std::string sanitizeUtf8(std::string_view bytes);

}  // namespace qorvel
