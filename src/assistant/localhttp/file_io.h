#pragma once

// Whole-file reads and writes (wide file APIs on Windows), and the UTF-8 text of paths that another
// program may have named.

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::localhttp {

// Never fails: a name that is not valid UTF-16 on Windows (another program can make one) gets U+FFFD
// in place of each bad unit. Per OS, in win32/ and posix/.
[[nodiscard]] std::string utf8Text(const std::filesystem::path& path);

[[nodiscard]] Result<std::string> readWholeFile(const std::filesystem::path& path);
// Creates or truncates the file and writes the bytes.
[[nodiscard]] Status writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qorvel::localhttp
