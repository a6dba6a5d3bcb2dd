#pragma once

#include <filesystem>
#include <fstream>
#include <span>

#include "common/error.h"

namespace qorvel::updater {

// A file being written by the extraction: created or emptied at opening, written in large pieces
// straight to the system (no stream buffer of its own).
class OutputFile {
public:
    [[nodiscard]] static Result<OutputFile> create(const std::filesystem::path& path);

    [[nodiscard]] Status write(std::span<const char> bytes);
    [[nodiscard]] Status close();

private:
    explicit OutputFile(std::unique_ptr<std::ofstream> file) : file_(std::move(file)) {}

    std::unique_ptr<std::ofstream> file_;
};

}  // namespace qorvel::updater
