#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace qorvel::testing {

// The file's bytes as they are now, empty when there is no file or it can't be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    if (in) {
        bytes << in.rdbuf();
    }
    return bytes.str();
}

}  // namespace qorvel::testing
