#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/error.h"
#include "platform/file_system.h"

namespace qorvel::updater {

// The install transaction's journal: the steps of an update, on the disk before they are taken, so that
// whatever survives a power cut lists at least every step that changed the folder. The only code that
// knows the file's format: a first line naming the format, then one block per append: "#", the length of
// its records in decimal, a blank, the CRC-32 of the length and the records in eight hexadecimal digits,
// a line break, the records. A record is its kind, the path's length in decimal, a blank, the path in
// UTF-8 with forward slashes, the kind's own fields and a line break.
//
// Read back, a journal is outside input. A block is whole or it is not there: the pages of one append
// may reach the disk in any order, so a block whose check fails is a torn tail as long as no whole block
// follows it. A whole block with a record we never write (unknown kind, bad fields, a path that planning
// would not pass) is damage, and so is a journal of another format.
class Journal {
public:
    enum class Kind : char {
        createdFolder = 'D',  // the folder at the path is made by the update
        movedFile = 'M',      // the old file at the path goes into the backup under the same relative path
        placed = 'P',         // the staged file with its number and state goes to the path
        complete = 'C',       // every file is in its place and on the disk
        healthy = 'H',        // the new release's program passed its start watch: the backup may go
        rollingBack = 'R',
    };

    struct Record {
        Kind kind;
        std::filesystem::path path{};                // relative to the install folder; empty for C, H and R
        std::optional<platform::FileState> state{};  // for P only
        std::size_t staged = 0;                      // for P only

        friend bool operator==(const Record&, const Record&) = default;
    };

    [[nodiscard]] static Result<Journal> create(const std::filesystem::path& file);

    // Adds the records after the others as one block; they are on the disk when it returns.
    [[nodiscard]] Status append(const std::vector<Record>& records);

    // The records of the blocks that were whole on the disk, in order, a torn tail left out; none when the
    // file is missing or holds nothing yet. Fails, naming the first bad record, when the journal is damaged
    // before its tail or is not one of ours.
    [[nodiscard]] static Result<std::vector<Record>> read(const std::filesystem::path& file);

    // The bytes of one append as the file holds them, for tests that build journals.
    [[nodiscard]] static std::string encode(const std::vector<Record>& records);
    static constexpr std::string_view header = "qorvel-update-journal 3\n";

private:
    explicit Journal(platform::DurableLog log) : log_(std::move(log)) {}

    platform::DurableLog log_;
};

// True when the journal may name the path: what planning would write, spelled the same.
[[nodiscard]] bool journalPathAllowed(std::string_view text);

}  // namespace qorvel::updater
