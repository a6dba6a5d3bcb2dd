/*
 * Names the rotated copies of a log file, finds them again by those names and deletes the surplus.
 * rotatedName joins stem, stamp and extension and stampIn takes them apart, so the two must change
 * together. removeOldRotatedFiles lists the folder, lets rotatedFilesToRemove choose and then
 * deletes. Order and age come from the stamps, not from modification times.
 */
#include "log/rotated_files.h"

#include <algorithm>
#include <string>
#include <system_error>

namespace qorvel::log {
namespace {

namespace fs = std::filesystem;

// Rotations within one millisecond are rare; a thousand taken names in a row means something else
// is wrong with the folder.
constexpr int maxNameAttempts = 1000;

fs::path folderOf(const fs::path& logPath) {
    fs::path folder = logPath.parent_path();
    // A bare file name has an empty parent path, which can't be opened as a folder.
    return folder.empty() ? fs::path(".") : folder;
}

// The stamp in a file name of the form <stem>-<stamp><extension>, as ASCII, or empty.
std::string stampIn(const fs::path& fileName, const fs::path& logPath) {
    const fs::path::string_type prefix = logPath.stem().native() + fs::path::value_type('-');
    const fs::path::string_type suffix = logPath.extension().native();
    const fs::path::string_type& name = fileName.native();
    // The size test keeps prefix and suffix from overlapping and the subtractions from wrapping.
    // With app.log, the name app-.log has 8 characters, no more than 4 + 4, and is refused.
    if (name.size() <= prefix.size() + suffix.size() || name.compare(0, prefix.size(), prefix) != 0 ||
        name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
        return {};
    }
    std::string stamp;
    for (std::size_t i = prefix.size(); i < name.size() - suffix.size(); ++i) {
        if (name[i] < 0x20 || name[i] > 0x7E) {
            return {};
        }
        stamp += static_cast<char>(name[i]);
    }
    return stamp;
}

}  // namespace

fs::path rotatedName(const fs::path& logPath, SystemTime rotatedAt) {
    fs::path name = logPath.stem();
    name += "-";
    name += rotationStamp(rotatedAt);
    name += logPath.extension();
    return logPath.parent_path() / name;
}

Result<fs::path> freeRotatedName(const fs::path& logPath, SystemTime rotatedAt) {
    for (int attempt = 0; attempt < maxNameAttempts; ++attempt) {
        fs::path candidate = rotatedName(logPath, rotatedAt + std::chrono::milliseconds(attempt));
        std::error_code error;
        // Links aren't followed, so even a dangling link counts as a taken name.
        const fs::file_status status = fs::symlink_status(candidate, error);
        if (status.type() == fs::file_type::not_found) {
            return candidate;
        }
        // With not_found handled above, this is true only when the status couldn't be determined.
        if (!fs::exists(status)) {
            return fail("检查轮转文件名失败", Error(error.message()));
        }
    }
    return fail("找不到空闲的轮转文件名");
}

std::vector<RotatedFile> listRotatedFiles(const fs::path& logPath) {
    std::vector<RotatedFile> files;
    std::error_code error;
    for (fs::directory_iterator it(folderOf(logPath), error), end; !error && it != end; it.increment(error)) {
        const fs::path& path = it->path();
        // Names of another form give a stamp that doesn't parse, so unrelated files never reach
        // the list that deletion works from.
        if (const auto time = parseRotationStamp(stampIn(path.filename(), logPath))) {
            files.push_back({path, *time});
        }
    }
    return files;
}

std::vector<fs::path> rotatedFilesToRemove(std::vector<RotatedFile> files, std::size_t keep,
                                           std::chrono::hours maxAge, SystemTime now) {
    // Newest first, so index i is the number of copies ahead: with keep 5, indexes 0 to 4 stay
    // unless too old and the rest go.
    std::sort(files.begin(), files.end(),
              [](const RotatedFile& a, const RotatedFile& b) { return a.time > b.time; });
    std::vector<fs::path> doomed;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (i >= keep || files[i].time < now - maxAge) {
            doomed.push_back(files[i].path);
        }
    }
    return doomed;
}

void removeOldRotatedFiles(const fs::path& logPath, std::size_t keep, std::chrono::hours maxAge,
                           SystemTime now) {
    for (const fs::path& path : rotatedFilesToRemove(listRotatedFiles(logPath), keep, maxAge, now)) {
        std::error_code ignored;
        fs::remove(path, ignored);
    }
}

}  // namespace qorvel::log
