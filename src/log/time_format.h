#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace qorvel::log {

using SystemTime = std::chrono::system_clock::time_point;

// An instant together with the local zone's offset from UTC at that instant.
struct LocalTime {
    SystemTime instant;
    std::chrono::minutes utcOffset{0};
};

enum class TimePrecision { seconds, milliseconds };

// RFC 3339 in local time: 2025-03-04T13:06:07.089+08:00, with "Z" for a zero offset.
void appendRfc3339(std::string& out, LocalTime time, TimePrecision precision);

// The UTC time that names a rotated log file: 2025-03-04T05-06-07.089.
std::string rotationStamp(SystemTime instant);
std::optional<SystemTime> parseRotationStamp(std::string_view text);

// The local zone's offset at `instant`, from the C library's zone rules. Derived from the local and
// the UTC calendar fields of the same instant, since Windows has no tm_gmtoff.
std::chrono::minutes localUtcOffset(SystemTime instant);

}  // namespace qorvel::log
