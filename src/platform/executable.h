#pragma once

#include <filesystem>

#include "common/error.h"

namespace qorvel::platform {

// The running program's file, absolute, as the system reports it.
[[nodiscard]] Result<std::filesystem::path> executablePath();

}  // namespace qorvel::platform
