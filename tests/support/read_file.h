#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace qorvel::testing {

// The file's bytes; empty when it can't be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return {};
    }
    std::string bytes(size, '\0');
    std::ifstream(path, std::ios::binary).read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace qorvel::testing
