#include "updater/extract/journal.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>

namespace qorvel::updater {
namespace {

bool knownKind(char kind) {
    switch (static_cast<Journal::Kind>(kind)) {
        case Journal::Kind::createdFolder:
        case Journal::Kind::newFile:
        case Journal::Kind::movedFile:
        case Journal::Kind::complete:
        case Journal::Kind::rollingBack:
            return true;
    }
    return false;
}

std::string encode(const Journal::Record& record) {
    const std::u8string path = record.path.generic_u8string();
    std::string line(1, static_cast<char>(record.kind));
    line += std::to_string(path.size());
    line += ' ';
    line.append(path.begin(), path.end());
    line += '\n';
    return line;
}

// One record from the front of `text`, which it then leaves after it; nothing when no whole record is
// there.
std::optional<Journal::Record> decodeFront(std::string_view& text) {
    if (text.empty() || !knownKind(text.front())) {
        return std::nullopt;
    }
    std::size_t length = 0;
    const char* digits = text.data() + 1;
    const auto [end, error] = std::from_chars(digits, text.data() + text.size(), length);
    if (error != std::errc() || end == digits || end == text.data() + text.size() || *end != ' ') {
        return std::nullopt;
    }
    const auto pathStart = static_cast<std::size_t>(end - text.data()) + 1;
    if (length > text.size() - pathStart || text.size() - pathStart - length < 1 ||
        text[pathStart + length] != '\n') {
        return std::nullopt;
    }
    const std::string_view path = text.substr(pathStart, length);
    Journal::Record record{.kind = static_cast<Journal::Kind>(text.front()),
                           .path = std::filesystem::path(std::u8string(path.begin(), path.end()))};
    text.remove_prefix(pathStart + length + 1);
    return record;
}

}  // namespace

Result<Journal> Journal::create(const std::filesystem::path& file) {
    auto log = platform::DurableLog::create(file);
    if (!log) {
        return std::unexpected(log.error());
    }
    return Journal(std::move(*log));
}

Status Journal::append(const Record& record) {
    return log_.append(encode(record));
}

std::vector<Journal::Record> Journal::read(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    std::string_view rest = content;
    std::vector<Record> records;
    while (auto record = decodeFront(rest)) {
        records.push_back(std::move(*record));
    }
    return records;
}

}  // namespace qorvel::updater
