#include "updater/extract/journal.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <ranges>
#include <string_view>
#include <variant>

#include "common/strings.h"
#include "updater/extract/install_lock.h"
#include "updater/extract/install_transaction.h"
#include "updater/extract/path_component.h"

namespace qorvel::updater {
namespace {

using Kind = Journal::Kind;

constexpr std::size_t checkLength = 8;  // hexadecimal digits of the CRC-32

bool knownKind(char kind) {
    switch (static_cast<Kind>(kind)) {
        case Kind::createdFolder:
        case Kind::newFile:
        case Kind::movedFile:
        case Kind::written:
        case Kind::complete:
        case Kind::healthy:
        case Kind::rollingBack:
            return true;
    }
    return false;
}

bool hasPath(Kind kind) {
    return kind != Kind::complete && kind != Kind::healthy && kind != Kind::rollingBack;
}

std::uint32_t checksum(std::string_view bytes) {
    return static_cast<std::uint32_t>(
        ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

template <class Number>
std::string hex(Number value, std::size_t digits) {
    std::string text(digits, '0');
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

// A path the journal may name: relative, inside the install folder, each part a plain name that Windows
// takes for itself (no drive, stream, device, "..", separator of the other kind), and not the transaction's
// own files.
bool safeRelativePath(std::string_view text) {
    if (text.empty()) {
        return false;
    }
    bool first = true;
    for (const auto part : std::views::split(text, '/')) {
        const std::string_view name(part.begin(), part.end());
        if (name.empty() || name.find('\\') != std::string_view::npos ||
            sanitizePathComponent(name) != name) {
            return false;
        }
        if (first &&
            (equalsIgnoreAsciiCase(name, backupFolderName) || equalsIgnoreAsciiCase(name, installLockName))) {
            return false;
        }
        first = false;
    }
    return true;
}

template <class Number>
bool parseNumber(std::string_view text, Number& value, int base = 10) {
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    return error == std::errc() && end == text.data() + text.size() && !text.empty();
}

bool parseIdentity(std::string_view text, platform::FileIdentity& identity) {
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

// The fields after the path: none, or for W the identity, size and last write time.
bool parseFields(Kind kind, std::string_view fields, Journal::Record& record) {
    if (kind != Kind::written) {
        return fields.empty();
    }
    std::vector<std::string_view> parts;
    for (const auto part : std::views::split(fields, ' ')) {
        parts.emplace_back(part.begin(), part.end());
    }
    platform::FileState state;
    if (parts.size() != 4 || !parts[0].empty() || !parseIdentity(parts[1], state.identity) ||
        !parseNumber(parts[2], state.size) || !parseNumber(parts[3], state.lastWrite)) {
        return false;
    }
    record.state = state;
    return true;
}

struct Decoded {
    Journal::Record record;
    std::size_t length;
};
struct Torn {};     // cut short or its check fails: what a power cut during the write leaves
struct Invalid {};  // whole and checked, yet not a record we write: never a power cut's doing
using Decoding = std::variant<Decoded, Torn, Invalid>;

// One record from the front of `text`.
Decoding decodeFront(std::string_view text) {
    const std::size_t lineEnd = text.find('\n');
    if (lineEnd == std::string_view::npos || lineEnd < checkLength + 3) {
        return Torn{};
    }
    const std::string_view body = text.substr(0, lineEnd - checkLength - 1);
    std::uint32_t check = 0;
    if (text[body.size()] != ' ' || !parseNumber(text.substr(body.size() + 1, checkLength), check, 16) ||
        check != checksum(body)) {
        return Torn{};
    }
    const char kind = body.front();
    std::size_t length = 0;
    const std::size_t blank = body.find(' ');
    if (!knownKind(kind) || blank == std::string_view::npos ||
        !parseNumber(body.substr(1, blank - 1), length) || length > body.size() - blank - 1) {
        return Invalid{};
    }
    const std::string_view path = body.substr(blank + 1, length);
    Journal::Record record{.kind = static_cast<Kind>(kind),
                           .path = std::filesystem::path(std::u8string(path.begin(), path.end()))};
    const bool pathFits = hasPath(record.kind) ? safeRelativePath(path) : path.empty();
    if (!pathFits || !parseFields(record.kind, body.substr(blank + 1 + length), record)) {
        return Invalid{};
    }
    return Decoded{.record = std::move(record), .length = lineEnd + 1};
}

// True when some whole record starts at a line after the front of `text`.
bool wholeRecordFollows(std::string_view text) {
    for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
        if (!std::holds_alternative<Torn>(decodeFront(text.substr(at + 1)))) {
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
    std::error_code error;
    if (!std::filesystem::exists(file, error) && !error) {
        return std::string();
    }
    std::ifstream in(file, std::ios::binary);
    std::string content;
    std::array<char, 64 * 1024> chunk{};
    while (in.read(chunk.data(), chunk.size()) || in.gcount() > 0) {
        content.append(chunk.data(), static_cast<std::size_t>(in.gcount()));
    }
    if (error || !in.eof()) {
        return fail("读取更新日志失败");
    }
    return content;
}

}  // namespace

std::string Journal::encode(const Record& record) {
    const std::u8string path = record.path.generic_u8string();
    std::string line(1, static_cast<char>(record.kind));
    line += std::to_string(path.size());
    line += ' ';
    line.append(path.begin(), path.end());
    if (record.state) {
        line += ' ' + identityText(record.state->identity) + ' ' + std::to_string(record.state->size) + ' ' +
                std::to_string(record.state->lastWrite);
    }
    line += ' ' + hex(checksum(line), checkLength) + '\n';
    return line;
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
    return Journal(std::move(*log));
}

Status Journal::append(const std::vector<Record>& records) {
    std::string text;
    for (const auto& record : records) {
        text += encode(record);
    }
    return log_.append(text);
}

Status Journal::flush() {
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
        const Decoding decoded = decodeFront(rest);
        if (const auto* record = std::get_if<Decoded>(&decoded)) {
            records.push_back(record->record);
            rest.remove_prefix(record->length);
        } else if (std::holds_alternative<Invalid>(decoded) || wholeRecordFollows(rest)) {
            return std::unexpected(damaged(records.size() + 1));
        } else {
            break;  // the torn tail of the last write
        }
    }
    return records;
}

}  // namespace qorvel::updater
