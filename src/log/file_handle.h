#pragma once

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string_view>

#include "common/error.h"

namespace qorvel::log {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// Opens `path` for appending, creating it when missing (wide path on Windows).
Result<FileHandle> openForAppend(const std::filesystem::path& path);

// Writes all of `bytes` and flushes them to the system, so that a crash loses nothing written.
Status writeAndFlush(std::FILE* file, std::string_view bytes);

}  // namespace qorvel::log
