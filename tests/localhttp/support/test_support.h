#pragma once

// Folders and files for the local service's tests, and the shared log recorder.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fakes/log/log_recorder.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::localhttp::testing {

namespace fs = std::filesystem;

using qorvel::testing::readFile;
using qorvel::testing::TempFolder;

inline void writeFile(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Every path below the folder, relative to it, with a slash as separator.
inline std::vector<std::string> treeOf(const fs::path& folder) {
    std::vector<std::string> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        entries.push_back(fs::relative(entry.path(), folder).generic_string());
    }
    std::ranges::sort(entries);
    return entries;
}

using qorvel::testing::LoggedEvent;
using qorvel::testing::LogRecorder;

}  // namespace qorvel::localhttp::testing
