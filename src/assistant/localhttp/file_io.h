#pragma once

// Whole-file reads and writes, and the UTF-8 text of paths, on the standard library alone (wide file
// APIs on Windows).

#include <filesystem>
#include <string>
#include <string_view>

#include "common/error.h"

namespace qorvel::localhttp {

[[nodiscard]] std::filesystem::path pathFromUtf8(std::string_view text);
[[nodiscard]] std::string utf8Text(const std::filesystem::path& path);

[[nodiscard]] Result<std::string> readWholeFile(const std::filesystem::path& path);
// Creates or truncates the file and writes the bytes.
[[nodiscard]] Status writeWholeFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace qorvel::localhttp
