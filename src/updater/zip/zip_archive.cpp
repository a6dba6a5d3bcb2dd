#include "updater/zip/zip_archive.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "updater/zip/little_endian.h"

namespace qorvel::updater::zip {
namespace {

constexpr std::uint32_t endOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t zip64LocatorSignature = 0x07064b50;
constexpr std::uint32_t zip64EndSignature = 0x06064b50;
constexpr std::uint32_t directorySignature = 0x02014b50;
constexpr std::uint32_t localHeaderSignature = 0x04034b50;

constexpr std::size_t endOfDirectorySize = 22;
constexpr std::size_t maxCommentSize = 0xFFFF;
constexpr std::size_t zip64LocatorSize = 20;
constexpr std::size_t zip64EndSize = 56;
constexpr std::size_t directoryRecordSize = 46;
constexpr std::size_t localHeaderSize = 30;
constexpr std::uint16_t zip64ExtraId = 0x0001;

constexpr std::uint32_t sizeUnknown32 = 0xFFFFFFFF;

// Hosts of "version made by" whose external attributes carry a Unix mode in their high half.
constexpr std::uint8_t hostUnix = 3;
constexpr std::uint8_t hostMacOsX = 19;

constexpr std::uint32_t dosReadOnly = 0x01;
constexpr std::uint32_t dosDirectory = 0x10;
constexpr std::uint32_t unixTypeMask = 0170000;
constexpr std::uint32_t unixDirectory = 0040000;

// Where the central directory lies. `end` is where it must stop: at the end record (or the ZIP64 one).
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
    std::uint64_t end = 0;
};

Error notAZip() {
    return Error("不是 ZIP 文件 (找不到中央目录结尾记录)");
}

bool carriesUnixMode(const ZipEntry& entry) {
    return (entry.creatorHost == hostUnix || entry.creatorHost == hostMacOsX) &&
           (entry.externalAttributes >> 16U) != 0;
}

// The end-of-central-directory record is the last one whose comment fits in what follows it.
Result<std::uint64_t> findEndOfDirectory(ByteSource& source, std::string& tail) {
    const std::uint64_t size = source.size();
    if (size < endOfDirectorySize) {
        return std::unexpected(notAZip());
    }
    const auto tailSize =
        static_cast<std::size_t>(std::min<std::uint64_t>(size, endOfDirectorySize + maxCommentSize));
    tail.assign(tailSize, '\0');
    if (auto read = source.readAt(size - tailSize, tail); !read) {
        return std::unexpected(read.error());
    }
    for (std::size_t pos = tailSize - endOfDirectorySize + 1; pos-- > 0;) {
        const std::string_view record(tail.data() + pos, tailSize - pos);
        if (readLe32(record, 0) == endOfDirectorySignature &&
            endOfDirectorySize + readLe16(record, 20) <= record.size()) {
            return size - tailSize + pos;
        }
    }
    return std::unexpected(notAZip());
}

bool signatureAt(ByteSource& source, std::uint64_t offset, std::uint32_t signature) {
    std::array<char, 4> bytes{};
    return source.readAt(offset, bytes) &&
           readLe32(std::string_view(bytes.data(), bytes.size()), 0) == signature;
}

// The ZIP64 end record is where the locator says, or, in an archive with bytes put in front of it, right
// before the locator (its usual place).
Result<Directory> readZip64Directory(ByteSource& source, std::uint64_t locatorOffset) {
    std::array<char, zip64LocatorSize> locator{};
    if (auto read = source.readAt(locatorOffset, locator); !read) {
        return std::unexpected(read.error());
    }
    std::uint64_t recordOffset = readLe64(std::string_view(locator.data(), locator.size()), 8);
    if (!signatureAt(source, recordOffset, zip64EndSignature) && locatorOffset >= zip64EndSize) {
        recordOffset = locatorOffset - zip64EndSize;
    }
    std::array<char, zip64EndSize> record{};
    if (auto read = source.readAt(recordOffset, record); !read) {
        return fail("ZIP64 中央目录结尾记录损坏", read.error());
    }
    const std::string_view view(record.data(), record.size());
    if (readLe32(view, 0) != zip64EndSignature) {
        return fail("ZIP64 中央目录结尾记录损坏");
    }
    return Directory{.entries = readLe64(view, 32),
                     .size = readLe64(view, 40),
                     .offset = readLe64(view, 48),
                     .end = recordOffset};
}

Result<Directory> readDirectoryLocation(ByteSource& source) {
    std::string tail;
    const auto endOffset = findEndOfDirectory(source, tail);
    if (!endOffset) {
        return std::unexpected(endOffset.error());
    }
    if (*endOffset >= zip64LocatorSize &&
        signatureAt(source, *endOffset - zip64LocatorSize, zip64LocatorSignature)) {
        return readZip64Directory(source, *endOffset - zip64LocatorSize);
    }
    const std::string_view record(tail.data() + (*endOffset - (source.size() - tail.size())),
                                  endOfDirectorySize);
    return Directory{.entries = readLe16(record, 10),
                     .size = readLe32(record, 12),
                     .offset = readLe32(record, 16),
                     .end = *endOffset};
}

// Where the directory really starts, and by how many bytes every offset the archive records is short.
struct DirectoryStart {
    std::uint64_t offset = 0;
    std::uint64_t prefix = 0;
};

// Where the recorded offset shows a directory record, the directory starts there, whatever size the end
// record claims. Otherwise the archive may have bytes in front of it (a self-extracting stub): the
// directory then ends right before the end record, and the difference to the recorded start is the
// length of those bytes, to be added to every recorded offset.
Result<DirectoryStart> locateDirectoryStart(ByteSource& source, const Directory& directory) {
    if (directory.entries == 0) {
        return DirectoryStart{.offset = directory.end, .prefix = 0};
    }
    if (directory.offset < directory.end && signatureAt(source, directory.offset, directorySignature)) {
        return DirectoryStart{.offset = directory.offset, .prefix = 0};
    }
    if (directory.size <= directory.end) {
        const std::uint64_t actual = directory.end - directory.size;
        if (actual > directory.offset && signatureAt(source, actual, directorySignature)) {
            return DirectoryStart{.offset = actual, .prefix = actual - directory.offset};
        }
    }
    return fail("中央目录超出文件范围");
}

// Replaces the 32-bit fields that say "see ZIP64" by the values of the ZIP64 extra field.
Status applyZip64Extra(std::string_view extra, ZipEntry& entry) {
    std::size_t pos = 0;
    while (pos + 4 <= extra.size()) {
        const std::uint16_t id = readLe16(extra, pos);
        const std::uint16_t length = readLe16(extra, pos + 2);
        pos += 4;
        if (length > extra.size() - pos) {
            break;
        }
        if (id == zip64ExtraId) {
            const std::string_view field = extra.substr(pos, length);
            std::size_t fieldPos = 0;
            for (std::uint64_t* value :
                 {&entry.uncompressedSize, &entry.compressedSize, &entry.localHeaderOffset}) {
                if (*value != sizeUnknown32) {
                    continue;
                }
                if (fieldPos + 8 > field.size()) {
                    return fail("ZIP64 扩展字段损坏");
                }
                *value = readLe64(field, fieldPos);
                fieldPos += 8;
            }
            return {};
        }
        pos += length;
    }
    return {};
}

Result<ZipEntry> parseDirectoryRecord(std::string_view directory, std::size_t& pos) {
    if (directory.size() - pos < directoryRecordSize || readLe32(directory, pos) != directorySignature) {
        return fail("中央目录记录损坏");
    }
    const std::string_view record = directory.substr(pos);
    const std::size_t nameLength = readLe16(record, 28);
    const std::size_t extraLength = readLe16(record, 30);
    const std::size_t commentLength = readLe16(record, 32);
    if (directoryRecordSize + nameLength + extraLength + commentLength > record.size()) {
        return fail("中央目录记录损坏");
    }
    ZipEntry entry;
    entry.creatorHost = static_cast<std::uint8_t>(readLe16(record, 4) >> 8U);
    entry.flags = readLe16(record, 8);
    entry.method = readLe16(record, 10);
    entry.crc32 = readLe32(record, 16);
    entry.compressedSize = readLe32(record, 20);
    entry.uncompressedSize = readLe32(record, 24);
    entry.externalAttributes = readLe32(record, 38);
    entry.localHeaderOffset = readLe32(record, 42);
    entry.name = std::string(record.substr(directoryRecordSize, nameLength));
    if (auto applied = applyZip64Extra(record.substr(directoryRecordSize + nameLength, extraLength), entry);
        !applied) {
        return std::unexpected(applied.error());
    }
    pos += directoryRecordSize + nameLength + extraLength + commentLength;
    return entry;
}

Result<std::vector<ZipEntry>> parseDirectory(std::string_view directory, std::uint64_t count,
                                             std::uint64_t prefix) {
    std::vector<ZipEntry> entries;
    entries.reserve(static_cast<std::size_t>(count));
    std::size_t pos = 0;
    for (std::uint64_t i = 0; i < count; ++i) {
        auto entry = parseDirectoryRecord(directory, pos);
        if (!entry) {
            return std::unexpected(entry.error());
        }
        if (entry->localHeaderOffset > UINT64_MAX - prefix) {
            return fail("中央目录记录损坏");
        }
        entry->localHeaderOffset += prefix;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// Where the entry's data starts: after its local header, whose own name and extra lengths count. The
// data must end before the central directory.
Status locateData(ByteSource& source, ZipEntry& entry, std::uint64_t directoryStart) {
    std::array<char, localHeaderSize> header{};
    if (!insideBounds(entry.localHeaderOffset, header.size(), directoryStart) ||
        !source.readAt(entry.localHeaderOffset, header)) {
        return fail("本地文件头超出文件范围");
    }
    const std::string_view view(header.data(), header.size());
    if (readLe32(view, 0) != localHeaderSignature) {
        return fail("本地文件头损坏");
    }
    entry.dataOffset = entry.localHeaderOffset + localHeaderSize + readLe16(view, 26) + readLe16(view, 28);
    if (!insideBounds(entry.dataOffset, entry.compressedSize, directoryStart)) {
        return fail("压缩数据超出文件范围");
    }
    return {};
}

// Every entry's bytes, from its local header to its data's end, belong to it alone. Entries that share
// their data would let a small archive write without bound.
Status checkLayout(ByteSource& source, std::vector<ZipEntry>& entries, std::uint64_t directoryStart) {
    for (auto& entry : entries) {
        if (auto located = locateData(source, entry, directoryStart); !located) {
            return fail("条目 '" + entry.name + "' 损坏", located.error());
        }
    }
    std::vector<const ZipEntry*> byOffset;
    byOffset.reserve(entries.size());
    for (const auto& entry : entries) {
        byOffset.push_back(&entry);
    }
    std::ranges::stable_sort(byOffset, {}, &ZipEntry::localHeaderOffset);
    for (std::size_t i = 1; i < byOffset.size(); ++i) {
        const ZipEntry& previous = *byOffset[i - 1];
        if (byOffset[i]->localHeaderOffset < previous.dataOffset + previous.compressedSize) {
            return fail("ZIP 文件中的条目数据互相重叠 ('" + previous.name + "', '" + byOffset[i]->name +
                        "')");
        }
    }
    return {};
}

Result<std::vector<ZipEntry>> readDirectory(ByteSource& source) {
    const auto location = readDirectoryLocation(source);
    if (!location) {
        return std::unexpected(location.error());
    }
    const auto start = locateDirectoryStart(source, *location);
    if (!start) {
        return std::unexpected(start.error());
    }
    const std::uint64_t size = location->end - start->offset;
    // A record is at least 46 bytes, so a lying entry count can't make us reserve more than the file holds.
    if (location->entries > size / directoryRecordSize) {
        return fail("中央目录超出文件范围");
    }
    std::string directory(static_cast<std::size_t>(size), '\0');
    if (auto read = source.readAt(start->offset, directory); !read) {
        return std::unexpected(read.error());
    }
    auto entries = parseDirectory(directory, location->entries, start->prefix);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    if (auto checked = checkLayout(source, *entries, start->offset); !checked) {
        return std::unexpected(checked.error());
    }
    return entries;
}

}  // namespace

bool ZipEntry::isDirectory() const {
    if (!name.empty() && name.back() == '/') {
        return true;
    }
    if (carriesUnixMode(*this)) {
        return ((externalAttributes >> 16U) & unixTypeMask) == unixDirectory;
    }
    return (externalAttributes & dosDirectory) != 0;
}

std::uint32_t ZipEntry::permissions() const {
    if (carriesUnixMode(*this)) {
        return (externalAttributes >> 16U) & 0777U;
    }
    return (externalAttributes & dosReadOnly) != 0 ? 0444U : 0666U;
}

Result<ZipArchive> ZipArchive::open(const std::filesystem::path& path) {
    auto source = openFileSource(path);
    if (!source) {
        return std::unexpected(source.error());
    }
    return open(std::move(*source));
}

Result<ZipArchive> ZipArchive::open(std::unique_ptr<ByteSource> source) {
    auto entries = readDirectory(*source);
    if (!entries) {
        return std::unexpected(entries.error());
    }
    return ZipArchive(std::move(source), std::move(*entries));
}

}  // namespace qorvel::updater::zip
