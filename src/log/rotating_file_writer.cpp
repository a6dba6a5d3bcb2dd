/*
 * Appends lines to a log file and renames it away when the next line wouldn't fit. write() holds
 * the mutex while makeRoomFor() opens or rotates as needed, then adds the line's length to size_,
 * which spares a file size query for each line. A successful open() also requests the removal of
 * old copies.
 */
#include "log/rotating_file_writer.h"

#include <system_error>
#include <utility>

#include "log/rotated_files.h"

namespace qorvel::log {

namespace fs = std::filesystem;

RotatingFileWriter::RotatingFileWriter(RotationSettings settings)
    : settings_(std::move(settings)), cleanup_([this] { removeOldRotatedFiles(); }) {}

Status RotatingFileWriter::write(std::string_view line) {
    if (line.size() > settings_.maxBytes) {
        return fail("日志事件超过日志文件的大小上限");
    }
    const std::lock_guard lock(mutex_);
    if (auto room = makeRoomFor(line.size()); !room) {
        return room;
    }
    if (auto written = writeAndFlush(file_.get(), line); !written) {
        // Reopened by the next write, which then learns the file's true size.
        file_.reset();
        return written;
    }
    size_ += line.size();
    return {};
}

Status RotatingFileWriter::makeRoomFor(std::uint64_t bytes) {
    if (!file_) {
        if (auto opened = open(); !opened) {
            return opened;
        }
    }
    // A line that fills the file exactly still fits: with maxBytes 100 and size_ 90, 10 bytes stay
    // and 11 rotate.
    if (size_ + bytes > settings_.maxBytes) {
        return rotate();
    }
    return {};
}

Status RotatingFileWriter::open() {
    auto file = openForAppend(settings_.path);
    if (!file) {
        return std::unexpected(std::move(file.error()));
    }
    std::error_code error;
    const std::uintmax_t size = fs::file_size(settings_.path, error);
    if (error) {
        return fail("读取日志文件大小失败", Error(error.message()));
    }
    file_ = std::move(*file);
    size_ = size;
    cleanup_.request();
    return {};
}

Status RotatingFileWriter::rotate() {
    // Closed first because Windows generally refuses to rename an open file. If a later step
    // fails, file_ stays empty and the next write opens it again.
    file_.reset();
    auto target = freeRotatedName(settings_.path, settings_.now());
    if (!target) {
        return fail("轮转日志文件失败", std::move(target.error()));
    }
    std::error_code error;
    fs::rename(settings_.path, *target, error);
    if (error) {
        return fail("轮转日志文件失败", Error(error.message()));
    }
    return open();
}

// Runs without the mutex, so it must touch nothing but settings_.
void RotatingFileWriter::removeOldRotatedFiles() {
    log::removeOldRotatedFiles(settings_.path, settings_.maxRotatedFiles, settings_.maxRotatedAge,
                               settings_.now());
}

}  // namespace qorvel::log
