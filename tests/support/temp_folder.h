#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>

namespace qorvel::testing {

// A fresh empty folder for one test, removed with everything in it afterwards.
class TempFolder {
public:
    explicit TempFolder(std::string_view prefix = "qorvel-test") {
        path_ = std::filesystem::temp_directory_path() /
                (std::string(prefix) + "-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }

    // Creates the file (and its folders) with the given content.
    std::filesystem::path write(const std::filesystem::path& relative,
                                const std::string& content = {}) const {
        const auto file = path_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << content;
        return file;
    }

private:
    std::filesystem::path path_;
};

}  // namespace qorvel::testing
