#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace qorvel {

// Paths as UTF-8 text and back, the same on every platform (a path's plain string() uses the system's
// code page on Windows).
[[nodiscard]] std::filesystem::path pathFromUtf8(std::string_view text);
[[nodiscard]] std::string utf8Text(const std::filesystem::path& path);

}  // namespace qorvel
