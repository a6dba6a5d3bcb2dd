/*
 * Turns a folder tree into a map that can be compared with ==, so a test can tell whether an
 * operation left or restored everything. Each entry below the folder gets one item under its
 * relative path, and a mismatch prints in short form. Times and other attributes are not compared.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "support/read_file.h"

namespace qorvel::testing {

// Everything in a folder as the tests compare it: per relative path, its kind, content and whether the
// owner may write it.
struct SnapshotItem {
    bool folder = false;
    std::string content;
    bool writable = true;

    friend bool operator==(const SnapshotItem&, const SnapshotItem&) = default;
    friend std::ostream& operator<<(std::ostream& out, const SnapshotItem& item) {
        // Cuts the content to 40 characters for the printout only; the comparison uses all of it.
        return out << (item.folder ? "folder" : "file '" + item.content.substr(0, 40) + "'")
                   << (item.writable ? "" : " read-only");
    }
};

using FolderSnapshot = std::map<std::string, SnapshotItem>;

inline FolderSnapshot snapshot(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    FolderSnapshot items;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Relative names with forward slashes give the same keys on every platform, such as
        // "lib/core.dll".
        const auto relative = fs::relative(entry.path(), folder).generic_u8string();
        SnapshotItem item;
        item.folder = entry.is_directory();
        item.writable = (entry.status().permissions() & fs::perms::owner_write) != fs::perms::none;
        if (!item.folder) {
            item.content = readFile(entry.path());
        }
        items[std::string(relative.begin(), relative.end())] = item;
    }
    return items;
}

}  // namespace qorvel::testing
