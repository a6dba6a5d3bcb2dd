#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "common/build_settings.h"

namespace qorvel::constants {

// Holding this loopback port is the single-instance signal; nothing is ever sent over it.
inline constexpr std::uint16_t singleInstancePort = 9565;
// Lets the guard's listener task get going before start-up continues.
inline constexpr std::chrono::milliseconds pauseAfterTakingPort{100};

inline constexpr std::chrono::hours updatePeriod{3};

// Gap in pixels between the tray icon and a window attached to it.
inline constexpr int windowGapToIcon = 2;

inline const std::string_view& manifestUrl = build::manifestUrl;
inline constexpr std::string_view manifestFileName = "manifest.xml";
// The update service knows the assistant by this id; the version is what its releases are compared with.
inline constexpr std::int64_t appId = 1;
inline const std::string_view& appVersion = build::appVersion;

}  // namespace qorvel::constants
