/*
 * Serves byte ranges of an archive from a file or from memory behind one interface. Both kinds
 * test the range before touching any data, so a request outside the source fails without a read.
 * The file kind seeks before each read, so callers may ask for ranges in whatever order they like.
 */
#include "updater/zip/byte_source.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

namespace qorvel::updater::zip {
namespace {

Error outOfBounds() {
    return Error("读取位置超出文件范围");
}

class FileSource final : public ByteSource {
public:
    FileSource(std::ifstream file, std::uint64_t size) : file_(std::move(file)), size_(size) {}

    [[nodiscard]] std::uint64_t size() const override { return size_; }

    Status readAt(std::uint64_t offset, std::span<char> out) override {
        if (!insideBounds(offset, out.size(), size_)) {
            return std::unexpected(outOfBounds());
        }
        // A failed read leaves the stream's error bits set, and seekg and read would then do
        // nothing. Clearing them keeps the source usable after an error.
        file_.clear();
        file_.seekg(static_cast<std::streamoff>(offset));
        file_.read(out.data(), static_cast<std::streamsize>(out.size()));
        if (!file_ || static_cast<std::size_t>(file_.gcount()) != out.size()) {
            return fail("读取文件失败");
        }
        return {};
    }

private:
    std::ifstream file_;
    std::uint64_t size_;
};

class MemorySource final : public ByteSource {
public:
    explicit MemorySource(std::string_view bytes) : bytes_(bytes) {}

    [[nodiscard]] std::uint64_t size() const override { return bytes_.size(); }

    Status readAt(std::uint64_t offset, std::span<char> out) override {
        if (!insideBounds(offset, out.size(), bytes_.size())) {
            return std::unexpected(outOfBounds());
        }
        std::memcpy(out.data(), bytes_.data() + offset, out.size());
        return {};
    }

private:
    std::string_view bytes_;
};

}  // namespace

Result<std::unique_ptr<ByteSource>> openFileSource(const std::filesystem::path& path) {
    std::ifstream file;
    // Comes before open, since a file buffer may ignore the request once it has a file.
    file.rdbuf()->pubsetbuf(nullptr, 0);
    // The stream itself reports only that opening failed. Zeroing errno first keeps an older error
    // from being taken for the cause; if it is still 0 afterwards, ENOENT stands in.
    errno = 0;
    file.open(path, std::ios::binary);
    if (!file) {
        const int cause = errno == 0 ? ENOENT : errno;
        return fail(std::generic_category().message(cause));
    }
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    if (error) {
        return fail(error.message());
    }
    return std::make_unique<FileSource>(std::move(file), size);
}

std::unique_ptr<ByteSource> memorySource(std::string_view bytes) {
    return std::make_unique<MemorySource>(bytes);
}

}  // namespace qorvel::updater::zip
