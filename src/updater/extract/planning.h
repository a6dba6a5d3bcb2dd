#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/zip/zip_archive.h"

namespace qorvel::updater {

// The updater's own program, beside the assistant in the install folder: never written by an update.
inline constexpr std::string_view updaterExecutable = "updater.exe";

// One file that the writing pass will write.
struct fileExtractionInfo {
    const zip::ZipEntry* file = nullptr;
    std::string sanitizedPath;  // relative to the install folder, backslash separators
    std::string originalName;   // as stored in the archive, for error texts
};

// The name Windows really uses for a path component: trailing dots and blanks are ignored when a file
// is opened, so "updater.exe." names the updater itself.
[[nodiscard]] std::string_view asWindowsSees(std::string_view component);

// The entry's name in UTF-8: as UTF-8 when the entry's UTF-8 flag is set, otherwise from GBK. Bytes that
// don't decode become U+FFFD.
[[nodiscard]] std::string decodeEntryName(const zip::ZipEntry& entry);

// The safe relative path for a decoded entry name, or nothing when the entry must not be written: a path
// that leaves the install folder, the updater's own executable, the install's backup folder.
[[nodiscard]] std::optional<std::string> plannedPath(std::string_view decodedName);

// The files to write, in the archive's order; folders and dropped entries are left out.
[[nodiscard]] std::vector<fileExtractionInfo> planExtraction(const std::vector<zip::ZipEntry>& entries);

}  // namespace qorvel::updater
