/*
 * Streams one entry's content in pieces of the caller's size, copying stored data and inflating
 * deflated data. Opening an entry refuses what can't be read and prepares zlib; each read then
 * fetches input from the archive's source, checks the output against the declared size and adds it
 * to a running CRC-32. When no more content comes, the totals are verified before the end is
 * reported.
 */
#include <zlib.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "updater/zip/little_endian.h"
#include "updater/zip/zip_archive.h"

namespace qorvel::updater::zip {
namespace {

constexpr std::uint32_t dataDescriptorSignature = 0x08074b50;
constexpr std::uint16_t methodStored = 0;
constexpr std::uint16_t methodDeflated = 8;
// Large pieces keep the number of reads low; the memory stays this size whatever the entry's.
constexpr std::size_t inputChunk = std::size_t{256} * 1024;

Error sizeMismatch() {
    return Error("解压后的大小与声明的不符");
}

Status checkSupported(const ZipEntry& entry) {
    if (entry.encrypted()) {
        return fail("不支持加密的文件");
    }
    if (entry.method != methodStored && entry.method != methodDeflated) {
        return fail("不支持的压缩方法 " + std::to_string(entry.method));
    }
    // Stored bytes come out unchanged, so differing sizes can't both be true. Refusing here stops
    // the entry before any content is handed out.
    if (entry.method == methodStored && entry.compressedSize != entry.uncompressedSize) {
        return fail("未压缩文件的大小声明不一致");
    }
    return {};
}

}  // namespace

struct EntryReader::State {
    State(ByteSource& source_, ZipEntry entry_, std::uint64_t dataOffset)
        : source(source_),
          entry(std::move(entry_)),
          nextInput(dataOffset),
          inputLeft(entry.compressedSize),
          dataEnd(dataOffset + entry.compressedSize) {}
    // zlib's internal state points back to its z_stream, so this object must stay at one address.
    // The reader holds it through a pointer and can still be moved.
    State(const State&) = delete;
    State& operator=(const State&) = delete;
    ~State() {
        if (inflating) {
            inflateEnd(&stream);
        }
    }

    [[nodiscard]] bool deflated() const { return entry.method == methodDeflated; }

    Status startInflate() {
        // Negative window bits select raw deflate: ZIP data has no zlib header or trailer, and
        // zlib would reject it otherwise.
        if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) {
            return fail("初始化解压失败");
        }
        // Set only after zlib has been initialised, so the destructor never ends a stream that
        // wasn't started.
        inflating = true;
        input.resize(inputChunk);
        return {};
    }

    Result<std::size_t> readStored(std::span<char> out) {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), inputLeft));
        if (auto read = source.readAt(nextInput, out.first(count)); !read) {
            return std::unexpected(read.error());
        }
        nextInput += count;
        inputLeft -= count;
        return count;
    }

    // Called only when zlib has used up the previous piece, because the new one overwrites the
    // buffer from its start.
    Status refill() {
        const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(input.size(), inputLeft));
        if (auto read = source.readAt(nextInput, std::span(input).first(count)); !read) {
            return read;
        }
        nextInput += count;
        inputLeft -= count;
        stream.next_in = reinterpret_cast<Bytef*>(input.data());
        stream.avail_in = static_cast<uInt>(count);
        return {};
    }

    Result<std::size_t> readDeflated(std::span<char> out) {
        while (!streamEnded) {
            if (stream.avail_in == 0) {
                if (inputLeft == 0) {
                    return fail("压缩数据不完整");
                }
                if (auto refilled = refill(); !refilled) {
                    return std::unexpected(refilled.error());
                }
            }
            stream.next_out = reinterpret_cast<Bytef*>(out.data());
            stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
            const int result = inflate(&stream, Z_NO_FLUSH);
            if (result == Z_STREAM_END) {
                streamEnded = true;
            } else if (result != Z_OK && result != Z_BUF_ERROR) {
                return fail(std::string("压缩数据损坏: ") +
                            (stream.msg != nullptr ? stream.msg : zError(result)));
            }
            const std::size_t written = out.size() - stream.avail_out;
            // A piece of input may give no output yet, for instance when it ends inside a block
            // header. The loop then goes on, so that 0 is returned only once the stream has ended.
            if (written > 0) {
                return written;
            }
        }
        return 0;
    }

    // The data descriptor after the data repeats the CRC-32, with or without its own signature.
    Status checkDataDescriptor() {
        // Eight bytes cover both forms: signature and CRC-32, or CRC-32 and the start of the size
        // that follows it.
        std::array<char, 8> descriptor{};
        if (!source.readAt(dataEnd, descriptor)) {
            return fail("数据描述符超出文件范围");
        }
        const std::string_view view(descriptor.data(), descriptor.size());
        const std::uint32_t repeated =
            readLe32(view, 0) == dataDescriptorSignature ? readLe32(view, 4) : readLe32(view, 0);
        if (repeated != entry.crc32) {
            return fail("数据描述符的 CRC32 与中央目录不符");
        }
        return {};
    }

    Status verifyEnd() {
        if (produced != entry.uncompressedSize) {
            return std::unexpected(sizeMismatch());
        }
        if (crc != entry.crc32) {
            return fail("CRC32 校验失败");
        }
        return entry.hasDataDescriptor() ? checkDataDescriptor() : Status{};
    }

    Result<std::size_t> read(std::span<char> out) {
        if (finished) {
            return 0;
        }
        // An empty buffer would give a count of 0, which is taken for the end of the content
        // below.
        if (out.empty()) {
            return fail("读取缓冲区为空");
        }
        auto count = deflated() ? readDeflated(out) : readStored(out);
        if (!count) {
            return count;
        }
        // The subtraction can't wrap, as this check keeps produced within the declared size. With
        // 1000 bytes declared and 900 produced, a piece of 150 exceeds the remaining 100 and fails
        // before it is counted.
        if (*count > entry.uncompressedSize - produced) {
            return std::unexpected(sizeMismatch());
        }
        produced += *count;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data()), static_cast<uInt>(*count));
        if (*count == 0) {
            // A failed check leaves finished false, so a further read runs into the same checks
            // instead of reporting a normal end.
            if (auto verified = verifyEnd(); !verified) {
                return std::unexpected(verified.error());
            }
            finished = true;
        }
        return count;
    }

    ByteSource& source;
    // Must stay declared before inputLeft and dataEnd, which are initialised from it.
    const ZipEntry entry;
    std::uint64_t nextInput;
    std::uint64_t inputLeft;
    const std::uint64_t dataEnd;
    std::vector<char> input;
    z_stream stream{};
    bool inflating = false;
    bool streamEnded = false;
    bool finished = false;
    std::uint64_t produced = 0;
    uLong crc = crc32(0, nullptr, 0);
};

EntryReader::EntryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
// Defaulted here, where State is complete, because unique_ptr needs the full type to delete it.
EntryReader::EntryReader(EntryReader&&) noexcept = default;
EntryReader& EntryReader::operator=(EntryReader&&) noexcept = default;
EntryReader::~EntryReader() = default;

Result<std::size_t> EntryReader::read(std::span<char> out) {
    return state_->read(out);
}

Result<EntryReader> ZipArchive::openEntry(const ZipEntry& entry) const {
    if (auto supported = checkSupported(entry); !supported) {
        return std::unexpected(supported.error());
    }
    // The state copies the entry but only refers to the source, which the archive owns. dataOffset
    // was found and checked against the directory's start when the archive was opened.
    auto state = std::make_unique<EntryReader::State>(*source_, entry, entry.dataOffset);
    if (state->deflated()) {
        if (auto started = state->startInflate(); !started) {
            return std::unexpected(started.error());
        }
    }
    return EntryReader(std::move(state));
}

}  // namespace qorvel::updater::zip
