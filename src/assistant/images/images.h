#pragma once

#include <cstdint>
#include <span>

namespace qorvel::images {

// PNG, 1024 x 1024, 8-bit RGBA: the tray icon from start, and the one shown once an update is found.
extern const std::span<const std::uint8_t> logo;
extern const std::span<const std::uint8_t> updateLogo;

}  // namespace qorvel::images
