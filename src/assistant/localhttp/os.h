#pragma once

// The atomic file replace of the local service, in win32/ and posix/.

#include <filesystem>

#include "common/error.h"

namespace qorvel::localhttp {

// Puts `from` in the place of `to` in one step: a reader opens either the old file or the new one,
// never a mix, and a crash leaves one of them whole. Both lie in the same folder.
[[nodiscard]] Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace qorvel::localhttp
