#pragma once

#include <filesystem>

#include "common/error.h"

namespace qorvel::platform {

// The running program's file, absolute, as the system reports it. A failure reads
// "获取程序路径失败: <the system's reason>"; callers pass it on without repeating those words.
[[nodiscard]] Result<std::filesystem::path> executablePath();

}  // namespace qorvel::platform
