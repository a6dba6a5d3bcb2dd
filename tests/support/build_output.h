#pragma once

#include <filesystem>
#include <string>

namespace qorvel::testing {

// A file or folder that the build made, from the path CMake gives (a Unix path when cross-built: under Wine
// that is reached through drive Z:).
inline std::filesystem::path buildOutput(std::string path) {
    if (path.starts_with('/')) {
        path = "Z:" + path;
    }
    return std::filesystem::path(path).make_preferred();
}

}  // namespace qorvel::testing
