#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string_view>

#include "common/error.h"

namespace qorvel::updater::zip {

// Random access to the bytes of an archive. Every read is checked against the size, so a header that
// points outside the archive gives an error, never a read past its end.
class ByteSource {
public:
    virtual ~ByteSource() = default;

    [[nodiscard]] virtual std::uint64_t size() const = 0;

    // Fills `out` completely from `offset`, or fails.
    [[nodiscard]] virtual Status readAt(std::uint64_t offset, std::span<char> out) = 0;
};

// An archive file on disk, read without a stream buffer of its own: the readers ask for large pieces.
[[nodiscard]] Result<std::unique_ptr<ByteSource>> openFileSource(const std::filesystem::path& path);

// Bytes in memory, for the fuzzer and the tests; the bytes must outlive the source.
[[nodiscard]] std::unique_ptr<ByteSource> memorySource(std::string_view bytes);

// True when [offset, offset + length) lies inside a source of the given size, without overflow.
[[nodiscard]] constexpr bool insideBounds(std::uint64_t offset, std::uint64_t length, std::uint64_t size) {
    return offset <= size && length <= size - offset;
}

}  // namespace qorvel::updater::zip
