#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <vector>

#include "common/error.h"
#include "log/time_format.h"

namespace qorvel::log {

// Rotated copies of a log file lie beside it as <stem>-<UTC stamp><extension>,
// e.g. app_all_levels_zero-2025-03-04T05-06-07.089.log.
struct RotatedFile {
    std::filesystem::path path;
    SystemTime time;
};

std::filesystem::path rotatedName(const std::filesystem::path& logPath, SystemTime rotatedAt);

// A name for a copy rotated at `rotatedAt` that no file has yet: while the name is taken (two
// rotations within one millisecond) the stamp moves on by a millisecond, so that a rename never
// replaces an earlier copy and the names still sort by time.
Result<std::filesystem::path> freeRotatedName(const std::filesystem::path& logPath, SystemTime rotatedAt);

std::vector<RotatedFile> listRotatedFiles(const std::filesystem::path& logPath);

// The copies beyond the `keep` newest (by the time in their names) and those older than `maxAge`.
std::vector<std::filesystem::path> rotatedFilesToRemove(std::vector<RotatedFile> files, std::size_t keep,
                                                        std::chrono::hours maxAge, SystemTime now);

// Removes what rotatedFilesToRemove picks; a file that can't be removed is left.
void removeOldRotatedFiles(const std::filesystem::path& logPath, std::size_t keep, std::chrono::hours maxAge,
                           SystemTime now);

}  // namespace qorvel::log
