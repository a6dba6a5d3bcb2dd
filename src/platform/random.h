#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"

namespace qorvel::platform {

// Fills `bytes` from the system's cryptographically secure random source.
[[nodiscard]] Status secureRandom(std::span<std::uint8_t> bytes);

}  // namespace qorvel::platform
