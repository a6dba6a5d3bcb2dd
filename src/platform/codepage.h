#pragma once

#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::platform {

// Turns GBK text (code page 936, what Chinese Windows console tools write) into UTF-8. Byte sequences
// that are not valid GBK become U+FFFD, so content never makes it fail; an error means the system's
// converter itself failed.
[[nodiscard]] Result<std::string> GBKToUTF8(std::string_view bytes);

}  // namespace qorvel::platform
