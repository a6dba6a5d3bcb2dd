/*
 * Writes a file through an unbuffered std::ofstream and reports stream failures with the system's
 * error text. Streams need not set errno, so each operation clears it first and supplies a
 * fallback code, which keeps a stale error out of the message.
 */
#include "updater/extract/output_file.h"

#include <cerrno>
#include <system_error>

namespace qorvel::updater {
namespace {

Error lastSystemError(int fallback) {
    return Error(std::generic_category().message(errno != 0 ? errno : fallback));
}

}  // namespace

Result<OutputFile> OutputFile::create(const std::filesystem::path& path) {
    auto file = std::make_unique<std::ofstream>();
    // Set before open, because some libraries ignore the request afterwards.
    file->rdbuf()->pubsetbuf(nullptr, 0);
    errno = 0;
    file->open(path, std::ios::binary | std::ios::trunc);
    if (!*file) {
        return std::unexpected(lastSystemError(EACCES));
    }
    return OutputFile(std::move(file));
}

Status OutputFile::write(std::span<const char> bytes) {
    errno = 0;
    file_->write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!*file_) {
        return fail("写入文件失败", lastSystemError(EIO));
    }
    return {};
}

Status OutputFile::close() {
    errno = 0;
    file_->close();
    if (!*file_) {
        return fail("关闭文件失败", lastSystemError(EIO));
    }
    return {};
}

}  // namespace qorvel::updater
