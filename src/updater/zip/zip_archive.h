#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "updater/zip/byte_source.h"

namespace qorvel::updater::zip {

// One entry of the central directory, the record that counts (local headers may lie about sizes).
struct ZipEntry {
    std::string name;  // the stored bytes, undecoded
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    std::uint32_t crc32 = 0;
    std::uint64_t compressedSize = 0;
    std::uint64_t uncompressedSize = 0;
    std::uint64_t localHeaderOffset = 0;  // from the archive's first byte, whatever stands before the ZIP
    std::uint64_t dataOffset = 0;         // after the local header, found at opening
    std::uint8_t creatorHost = 0;         // high byte of "version made by"
    std::uint32_t externalAttributes = 0;

    [[nodiscard]] bool utf8Name() const { return (flags & 0x0800U) != 0; }
    [[nodiscard]] bool encrypted() const { return (flags & 0x0001U) != 0; }
    [[nodiscard]] bool hasDataDescriptor() const { return (flags & 0x0008U) != 0; }
    [[nodiscard]] bool isDirectory() const;
    // Permission bits in the POSIX form (0644, 0444...): from the Unix mode when the archive was made on
    // a Unix-like system, otherwise from the DOS read-only attribute.
    [[nodiscard]] std::uint32_t permissions() const;
};

class EntryReader;

// A ZIP archive: the central directory read once at opening, entries' content read on demand. Stored
// and deflated entries, ZIP64 and data descriptors are understood, and so are bytes in front of the
// archive (a self-extracting stub) and an end record whose directory size is wrong. At opening every
// entry's local header is read; entries whose bytes overlap are refused.
class ZipArchive {
public:
    [[nodiscard]] static Result<ZipArchive> open(const std::filesystem::path& path);
    [[nodiscard]] static Result<ZipArchive> open(std::unique_ptr<ByteSource> source);

    [[nodiscard]] const std::vector<ZipEntry>& entries() const { return entries_; }

    // The entry's content; the archive must outlive the reader.
    [[nodiscard]] Result<EntryReader> openEntry(const ZipEntry& entry) const;

private:
    ZipArchive(std::unique_ptr<ByteSource> source, std::vector<ZipEntry> entries)
        : source_(std::move(source)), entries_(std::move(entries)) {}

    std::unique_ptr<ByteSource> source_;
    std::vector<ZipEntry> entries_;
};

// Reads one entry's content, inflating it when deflated. The end (a read that gives 0) comes only after
// the size and CRC-32 matched what the central directory declares; a mismatch is an error.
class EntryReader {
public:
    EntryReader(EntryReader&&) noexcept;
    EntryReader& operator=(EntryReader&&) noexcept;
    ~EntryReader();

    // Up to out.size() bytes of content; 0 at the verified end.
    [[nodiscard]] Result<std::size_t> read(std::span<char> out);

private:
    friend class ZipArchive;
    struct State;
    explicit EntryReader(std::unique_ptr<State> state);

    std::unique_ptr<State> state_;
};

}  // namespace qorvel::updater::zip
