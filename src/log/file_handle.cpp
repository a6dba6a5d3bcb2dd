/*
 * Opens a log file and writes to it through C stdio, turning errno into the cause of a returned
 * error.
 */
#include "log/file_handle.h"

#include <cerrno>
#include <system_error>

namespace qorvel::log {
namespace {

Error systemError(int code) {
    return Error(std::generic_category().message(code));
}

}  // namespace

Result<FileHandle> openForAppend(const std::filesystem::path& path) {
    // Cleared so that a failure that sets no errno does not report an earlier call's code.
    errno = 0;
#if defined(_WIN32)
    FileHandle file(_wfopen(path.c_str(), L"ab"));
#else
    FileHandle file(std::fopen(path.c_str(), "ab"));
#endif
    if (!file) {
        return fail("打开日志文件失败", systemError(errno));
    }
    return file;
}

Status writeAndFlush(std::FILE* file, std::string_view bytes) {
    errno = 0;
    const std::size_t written = std::fwrite(bytes.data(), 1, bytes.size(), file);
    // A short write skips the flush, and part of the bytes may already have reached the file.
    if (written != bytes.size() || std::fflush(file) != 0) {
        return fail("写入日志文件失败", systemError(errno));
    }
    return {};
}

}  // namespace qorvel::log
