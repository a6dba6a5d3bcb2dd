#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel {

// Standard Base64 (RFC 4648 alphabet with "+" and "/"), padded with "=", no line breaks.
[[nodiscard]] std::string encodeBase64Std(std::string_view bytes);
[[nodiscard]] std::string encodeBase64Std(std::span<const std::uint8_t> bytes);

// The strict inverse of encodeBase64Std: padding required, no white space, no bits left over.
[[nodiscard]] Result<std::string> decodeBase64Std(std::string_view text);

}  // namespace qorvel
