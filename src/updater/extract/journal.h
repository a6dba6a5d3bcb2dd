#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"

namespace qorvel::updater {

// The install transaction's journal: one record per step, on the disk before the step is taken, so that
// whatever survives a power cut lists at least every step that changed the folder. The only code that
// knows the file's format: per record its kind, the path's length in decimal, a blank, the path in UTF-8
// with forward slashes, a line break.
class Journal {
public:
    enum class Kind : char {
        createdFolder = 'D',
        newFile = 'N',
        movedFile = 'M',  // the old file went into the backup under the same relative path
        complete = 'C',
        rollingBack = 'R',
    };

    struct Record {
        Kind kind;
        std::filesystem::path path;  // relative to the install folder; empty for complete and rollingBack

        friend bool operator==(const Record&, const Record&) = default;
    };

    [[nodiscard]] static Result<Journal> create(const std::filesystem::path& file);

    [[nodiscard]] Status append(const Record& record);

    // The records that were whole on the disk, in order. A torn or zeroed tail ends the list.
    [[nodiscard]] static std::vector<Record> read(const std::filesystem::path& file);

private:
    explicit Journal(platform::DurableLog log) : log_(std::move(log)) {}

    platform::DurableLog log_;
};

}  // namespace qorvel::updater
