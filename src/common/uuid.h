#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel {

using Uuid = std::array<std::uint8_t, 16>;

// Fills the span with cryptographically secure random bytes.
using RandomSource = std::function<Status(std::span<std::uint8_t>)>;

// The lowercase 36-character text of a version-4 UUID made from 16 random bytes: the version and variant
// bits are forced, so the third group starts with "4" and the fourth with one of "8", "9", "a", "b".
[[nodiscard]] std::string formatUuidV4(std::span<const std::uint8_t, 16> randomBytes);

// A new random id in the form "xxxxxxxx-xxxx-4xxx-yxxx-xxxxxxxxxxxx" (x any lowercase hex digit, y one of
// 8 to b), each digit drawn uniformly. Fails with "无法生成安全的随机数" when the source fails.
[[nodiscard]] Result<std::string> generateGUID_JS_Strict(const RandomSource& random);

// Reads a UUID in one of the accepted text forms: 36 characters with "-" after the 8th, 12th, 16th and
// 20th hex digit; the same in any two enclosing characters (38, as in braces; the closing one is not
// checked); "urn:uuid:" in any case followed by the 36-character form; or 32 bare hex digits. Hex digits
// may be of either case. The error tells why the text was refused.
[[nodiscard]] Result<Uuid> parseUuid(std::string_view text);

}  // namespace qorvel
