#pragma once

#include <filesystem>

#include "common/error.h"

namespace qorvel::updater {

// Deletes a file; a read-only one too, and one a scanner holds a moment. Nothing there is fine.
[[nodiscard]] Status removeFile(const std::filesystem::path& path);

// Deletes a folder with everything in it, read-only files included.
[[nodiscard]] Status removeTree(const std::filesystem::path& path);

// Deletes whatever is at the path, file or folder.
[[nodiscard]] Status removeAnything(const std::filesystem::path& path);

// True when something, even a broken link, is at the path.
[[nodiscard]] bool existsAt(const std::filesystem::path& path);

// True when a folder (not a link to one) is at the path.
[[nodiscard]] bool isFolder(const std::filesystem::path& path);

}  // namespace qorvel::updater
