#pragma once

#include <cstdint>
#include <span>

#include "common/error.h"
#include "platform/shell/win32/handles.h"

namespace qorvel::shell {

// An icon of `size` x `size` pixels made from PNG bytes.
Result<UniqueIcon> iconFromPng(std::span<const std::uint8_t> png, int size);

// The small-icon size for the system's DPI, as the notification area draws its icons.
int smallIconSize();

}  // namespace qorvel::shell
