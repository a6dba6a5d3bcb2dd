#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"

namespace qorvel::updater {

// The install transaction's journal: one record per step, on the disk before the step is taken, so that
// whatever survives a power cut lists at least every step that changed the folder. The only code that
// knows the file's format: a first line naming the format, then per record its kind, the path's length in
// decimal, a blank, the path in UTF-8 with forward slashes, the kind's own fields, a blank, the CRC-32 of
// all before it in eight hexadecimal digits, a line break.
//
// Read back, a journal is outside input: a record whose check fails, whose kind is unknown or whose path
// could leave the install folder is damage, and so is a journal of another format. Only the tail may be
// torn (a power cut during the last write): damage that no whole record follows ends the list.
class Journal {
public:
    enum class Kind : char {
        createdFolder = 'D',
        newFile = 'N',    // nothing was at the path
        movedFile = 'M',  // the old file went into the backup under the same relative path
        written = 'W',    // the update wrote the file at the path and it is on the disk: its state
        complete = 'C',   // every file is written and on the disk
        healthy = 'H',    // the new release's program passed its start watch: the backup may go
        rollingBack = 'R',
    };

    struct Record {
        Kind kind;
        std::filesystem::path path{};                // relative to the install folder; empty for C, H and R
        std::optional<platform::FileState> state{};  // for W only

        friend bool operator==(const Record&, const Record&) = default;
    };

    [[nodiscard]] static Result<Journal> create(const std::filesystem::path& file);

    // Adds the records after the others; a process that ends keeps them, a power cut may not (flush).
    [[nodiscard]] Status append(const std::vector<Record>& records);
    // Every record appended before is on the disk when it returns.
    [[nodiscard]] Status flush();

    // The records that were whole on the disk, in order, a torn tail left out; none when the file is
    // missing or holds nothing yet. Fails, naming the first bad record, when the journal is damaged before
    // its tail or is not one of ours.
    [[nodiscard]] static Result<std::vector<Record>> read(const std::filesystem::path& file);

    // The text of one record as the file holds it, for tests that build damaged journals.
    [[nodiscard]] static std::string encode(const Record& record);
    static constexpr std::string_view header = "qorvel-update-journal 2\n";

private:
    explicit Journal(platform::DurableLog log) : log_(std::move(log)) {}

    platform::DurableLog log_;
};

}  // namespace qorvel::updater
