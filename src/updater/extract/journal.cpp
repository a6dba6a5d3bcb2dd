/*
 * Turns update steps into checksummed blocks in a log and reads them back after an interruption.
 * Writing goes from encodeRecord through Journal::encode into the log, and an append succeeds only
 * after its flush. Reading loads the whole file, checks the header and takes blocks off the front:
 * a whole one adds its records, a bad record is an error, and a failed block ends the list quietly
 * only if no whole block comes later. Paths read back must be spelled exactly as plannedPath would
 * give them.
 */
#include "updater/extract/journal.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <ranges>
#include <span>
#include <string_view>
#include <variant>

#include "updater/extract/file_removal.h"
#include "updater/extract/planning.h"

namespace qorvel::updater {
namespace {

using Kind = Journal::Kind;

constexpr std::size_t checkLength = 8;  // hexadecimal digits of the CRC-32

// The enum's underlying type is char, so casting any byte is defined, and one that names no kind
// falls out of the switch. A new kind must be added here, or its records are read as damage.
bool knownKind(char kind) {
    switch (static_cast<Kind>(kind)) {
        case Kind::createdFolder:
        case Kind::movedFile:
        case Kind::placed:
        case Kind::complete:
        case Kind::healthy:
        case Kind::rollingBack:
            return true;
    }
    return false;
}

bool hasPath(Kind kind) {
    return kind == Kind::createdFolder || kind == Kind::movedFile || kind == Kind::placed;
}

// The second crc32 call continues from the first, so the result is the CRC of both texts joined.
// With the length covered, a changed digit in it fails the check too.
std::uint32_t checksum(std::string_view length, std::string_view records) {
    const auto add = [](uLong crc, std::string_view bytes) {
        return ::crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size()));
    };
    return static_cast<std::uint32_t>(add(add(0, length), records));
}

template <class Number>
std::string hex(Number value, std::size_t digits) {
    std::string text(digits, '0');
    // Fills from the last digit, four bits at a time: 0x1a with four digits gives "001a".
    for (std::size_t i = digits; i-- > 0; value >>= 4U) {
        text[i] = "0123456789abcdef"[value & 0xFU];
    }
    return text;
}

std::string identityText(const platform::FileIdentity& identity) {
    std::string text = hex(identity.volume, 16);
    for (const std::uint8_t byte : identity.id) {
        text += hex(byte, 2);
    }
    return text;
}

template <class Number>
bool parseNumber(std::string_view text, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseIdentity(std::string_view text, platform::FileIdentity& identity) {
    // The exact size, tested first, keeps each substr below in range.
    if (text.size() != 16 + 2 * identity.id.size() || !parseNumber(text.substr(0, 16), identity.volume, 16)) {
        return false;
    }
    for (std::size_t i = 0; i < identity.id.size(); ++i) {
        if (!parseNumber(text.substr(16 + 2 * i, 2), identity.id[i], 16)) {
            return false;
        }
    }
    return true;
}

// The fields after the path: none, or for P the staged number, identity, size and last write time.
bool parseFields(Kind kind, std::string_view fields, Journal::Record& record) {
    if (kind != Kind::placed) {
        return fields.empty();
    }
    std::vector<std::string_view> parts;
    for (const auto part : std::views::split(fields, ' ')) {
        parts.emplace_back(part.begin(), part.end());
    }
    platform::FileState state;
    // The fields begin with the blank after the path, so " 3 id size time" splits into five parts,
    // the first one empty. A doubled blank gives a sixth part and is refused.
    if (parts.size() != 5 || !parts[0].empty() || !parseNumber(parts[1], record.staged) ||
        !parseIdentity(parts[2], state.identity) || !parseNumber(parts[3], state.size) ||
        !parseNumber(parts[4], state.lastWrite)) {
        return false;
    }
    record.state = state;
    return true;
}

// One record line without its line break, or nothing when it is not one we write.
std::optional<Journal::Record> decodeRecord(std::string_view line) {
    std::size_t length = 0;
    const std::size_t blank = line.find(' ');
    // The order matters: front() needs a non-empty line, and the blank must be found before its
    // position is used. In "M9 bin/a.dll" the blank is at 2 and 12 - 2 - 1 = 9 bytes remain, so
    // the length just fits. The path is cut by its length, so it may contain blanks.
    if (line.empty() || !knownKind(line.front()) || blank == std::string_view::npos ||
        !parseNumber(line.substr(1, blank - 1), length) || length > line.size() - blank - 1) {
        return std::nullopt;
    }
    const std::string_view path = line.substr(blank + 1, length);
    Journal::Record record{.kind = static_cast<Kind>(line.front()),
                           .path = std::filesystem::path(std::u8string(path.begin(), path.end()))};
    const bool pathFits = hasPath(record.kind) ? journalPathAllowed(path) : path.empty();
    if (!pathFits || !parseFields(record.kind, line.substr(blank + 1 + length), record)) {
        return std::nullopt;
    }
    return record;
}

struct Block {
    std::vector<Journal::Record> records;
    std::size_t length;
};
struct Torn {};  // cut short or its check fails: what a power cut during the append leaves
struct Invalid {
    std::size_t record;  // whole and checked, yet this record is not one we write
};
using Decoding = std::variant<Block, Torn, Invalid>;

// One block from the front of `text`.
Decoding decodeBlock(std::string_view text) {
    const std::size_t lineEnd = text.find('\n');
    const std::size_t blank = text.find(' ');
    std::size_t length = 0;
    std::uint32_t check = 0;
    // A block with the single record "C0 " is "#4 ", eight digits, a line break and 4 bytes: the
    // blank is at 2, the line break at 11, 11 - 2 - 1 = 8 digits, and the block's length is 11 + 1
    // + 4 = 16. The length is compared with what remains, so no sum can overflow.
    if (!text.starts_with('#') || lineEnd == std::string_view::npos || blank > lineEnd ||
        lineEnd - blank - 1 != checkLength || !parseNumber(text.substr(1, blank - 1), length) ||
        !parseNumber(text.substr(blank + 1, checkLength), check, 16) || length > text.size() - lineEnd - 1) {
        return Torn{};
    }
    const std::string_view records = text.substr(lineEnd + 1, length);
    if (check != checksum(text.substr(1, blank - 1), records) ||
        (!records.empty() && !records.ends_with('\n'))) {
        return Torn{};
    }
    Block block{.records = {}, .length = lineEnd + 1 + length};
    // Returning here keeps size() - 1 below from wrapping around; the block's own length still
    // moves the reader on.
    if (records.empty()) {
        return block;
    }
    for (const auto part : std::views::split(records.substr(0, records.size() - 1), '\n')) {
        auto record = decodeRecord(std::string_view(part.begin(), part.end()));
        if (!record) {
            return Invalid{block.records.size()};
        }
        block.records.push_back(std::move(*record));
    }
    return block;
}

// True when a whole block starts anywhere after the front of `text`: then the front is not the tail.
bool wholeBlockFollows(std::string_view text) {
    // Each later '#' is tried, even one inside a path, but counts only if a header and its CRC
    // fit. A block with an Invalid record counts too, since it reached the disk whole.
    for (std::size_t at = text.find('#', 1); at != std::string_view::npos; at = text.find('#', at + 1)) {
        if (!std::holds_alternative<Torn>(decodeBlock(text.substr(at)))) {
            return true;
        }
    }
    return false;
}

bool onlyZeros(std::string_view text) {
    return std::ranges::all_of(text, [](char c) { return c == '\0'; });
}

// A header cut short by a power cut right after the journal was made: no step was taken yet.
bool tornHeader(std::string_view content) {
    // "qorvel-up" followed by zeros passes: its 9 bytes match the header's start. Empty content
    // and a complete header alone pass as well, and both mean no records.
    const std::size_t written = content.find('\0');
    return Journal::header.starts_with(content.substr(0, written)) &&
           (written == std::string_view::npos || onlyZeros(content.substr(written)));
}

Error damaged(std::size_t recordNumber) {
    return Error("更新日志已损坏: 第 " + std::to_string(recordNumber) + " 条记录无法识别");
}

// No journal is an empty one; one that is there but can't be read is not, or settle would take the
// backup for one that no record accounts for.
Result<std::string> readJournalFile(const std::filesystem::path& file) {
    if (!existsAt(file)) {
        return std::string();
    }
    if (platform::isLink(file)) {
        return fail("读取更新日志失败", Error("更新日志是链接"));
    }
    std::ifstream in(file, std::ios::binary);
    std::string content;
    std::array<char, 64 * 1024> chunk{};
    // The last, short read sets the fail state but still delivers bytes, which gcount() shows:
    // 100000 bytes come as 65536 and 34464.
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    // A failed open or a read error ends the loop without end-of-file, so partial content is not
    // returned.
    if (!in.eof()) {
        return fail("读取更新日志失败");
    }
    return content;
}

// The length counts UTF-8 bytes, not characters: "日.txt" has 7. The extra fields follow from the
// state, not the kind, so a P record must carry a state and other kinds must not, or parseFields
// refuses them later.
std::string encodeRecord(const Journal::Record& record) {
    const std::u8string path = record.path.generic_u8string();
    std::string line(1, static_cast<char>(record.kind));
    line += std::to_string(path.size());
    line += ' ';
    line.append(path.begin(), path.end());
    if (record.state) {
        line += ' ' + std::to_string(record.staged) + ' ' + identityText(record.state->identity) + ' ' +
                std::to_string(record.state->size) + ' ' + std::to_string(record.state->lastWrite);
    }
    return line + '\n';
}

}  // namespace

bool journalPathAllowed(std::string_view text) {
    if (text.find('\\') != std::string_view::npos) {
        return false;
    }
    std::string windowsPath(text);
    std::ranges::replace(windowsPath, '/', '\\');
    // "bin/a.dll" comes back unchanged and passes; "bin//a.dll" and "x/../a.dll" come back shorter
    // and are refused.
    const auto planned = plannedPath(windowsPath);
    return planned && *planned == windowsPath;
}

std::string Journal::encode(const std::vector<Record>& records) {
    std::string text;
    for (const auto& record : records) {
        text += encodeRecord(record);
    }
    const std::string length = std::to_string(text.size());
    return '#' + length + ' ' + hex(checksum(length, text), checkLength) + '\n' + text;
}

Result<Journal> Journal::create(const std::filesystem::path& file) {
    auto log = platform::DurableLog::create(file);
    if (!log) {
        return std::unexpected(log.error());
    }
    if (auto started = log->append(header); !started) {
        return std::unexpected(started.error());
    }
    if (auto flushed = log->flush(); !flushed) {
        return std::unexpected(flushed.error());
    }
    const std::filesystem::path folder = file.parent_path();
    // The new file's name is kept by its folder, so flushing the file alone may not preserve it
    // through a power cut.
    if (auto entry = platform::flushFolders(std::span(&folder, 1)); !entry) {
        return std::unexpected(entry.error());
    }
    return Journal(std::move(*log));
}

Status Journal::append(const std::vector<Record>& records) {
    // The records of one call share a CRC, so they are read back together or not at all.
    if (auto appended = log_.append(encode(records)); !appended) {
        return appended;
    }
    return log_.flush();
}

Result<std::vector<Journal::Record>> Journal::read(const std::filesystem::path& file) {
    const auto content = readJournalFile(file);
    if (!content) {
        return std::unexpected(content.error());
    }
    std::vector<Record> records;
    if (tornHeader(*content)) {
        return records;
    }
    if (!std::string_view(*content).starts_with(header)) {
        return fail("更新日志格式无法识别");
    }
    std::string_view rest = std::string_view(*content).substr(header.size());
    while (!rest.empty()) {
        const Decoding decoded = decodeBlock(rest);
        if (const auto* block = std::get_if<Block>(&decoded)) {
            records.insert(records.end(), block->records.begin(), block->records.end());
            rest.remove_prefix(block->length);
        } else if (const auto* invalid = std::get_if<Invalid>(&decoded)) {
            // Numbers start at 1 and run across blocks: after 3 records, index 1 in this block is
            // record 5.
            return std::unexpected(damaged(records.size() + invalid->record + 1));
        } else if (wholeBlockFollows(rest)) {
            return std::unexpected(damaged(records.size() + 1));
        } else {
            break;  // the torn tail of the last append
        }
    }
    return records;
}

}  // namespace qorvel::updater
