/*
 * Turns a downloaded ZIP into installed files in two phases. prepareUpdate opens the archive,
 * plans its files, checks the disk space and reads the planned entries to their ends without
 * writing. extractUpdate then begins a transaction on the target folder and works through the same
 * plan in batches, each staged, flushed and placed before the next one starts, while a reporter
 * sends the progress. A failure or a stop during the writing rolls the transaction back before the
 * error returns; on success the transaction goes to the caller.
 */
#include "updater/extract/extract.h"

#include <algorithm>
#include <ranges>
#include <string>
#include <system_error>
#include <vector>

#include "common/path_text.h"
#include "platform/file_system.h"
#include "updater/extract/extract_progress.h"
#include "updater/extract/file_removal.h"
#include "updater/extract/planning.h"
#include "updater/messages/progress_reporter.h"
#include "updater/zip/zip_archive.h"

namespace qorvel::updater {
namespace fs = std::filesystem;
namespace {

// Pieces this large keep system calls few; memory stays at this size whatever the archive holds.
constexpr std::size_t copyChunk = std::size_t{1024} * 1024;

// Joins the parts one by one, so "bin\app.exe" gets the platform's own separator, and goes through
// u8string so that the bytes are read as UTF-8 and not in the system's code page. The input must
// be sanitized already: a ".." would be joined as it stands.
fs::path relativePathOf(std::string_view sanitizedPath) {
    fs::path relative;
    for (auto part : std::views::split(sanitizedPath, '\\')) {
        relative /= fs::path(std::u8string(part.begin(), part.end()));
    }
    return relative;
}

void send(UpdateChannel& updateChan, std::string status, std::optional<float> progress) {
    updateChan.send(updateMessage{.status = std::move(status), .progress = progress});
}

// Success means that no stop was asked for and the work goes on.
Status cancelled(const std::stop_token& ctx, const char* context) {
    if (ctx.stop_requested()) {
        return fail(context, Error("操作已取消", ErrorCode::cancelled));
    }
    return {};
}

// Files are written in batches, the way databases pay for durability: each file is staged in the backup
// folder and its write-back starts as soon as it is written; the batch's files are flushed together, then
// one journal append on the disk names them all, and only then do they take their places.
constexpr std::size_t batchFiles = 256;
constexpr std::uint64_t batchBytes = std::uint64_t{64} * 1024 * 1024;

// One object serves all batches, so the copy buffer is allocated once. The archive and the
// transaction are only referenced and must outlive it.
class Extraction {
public:
    Extraction(const zip::ZipArchive& archive, InstallTransaction& transaction)
        : archive_(archive), transaction_(transaction), buffer_(copyChunk) {}

    Status writeBatch(std::span<const fileExtractionInfo> batch, const std::stop_token& ctx,
                      ExtractionProgress& progress) {
        std::vector<Written> written;
        for (const auto& info : batch) {
            // A stop takes effect between files: the one being copied is finished first, and once
            // keep has begun the batch is carried through. On an error from this loop none of the
            // batch's files has taken its place yet.
            if (auto stopped = cancelled(ctx, "解压被取消"); !stopped) {
                return stopped;
            }
            auto file = write(info);
            if (!file) {
                return std::unexpected(file.error());
            }
            written.push_back(std::move(*file));
            progress.fileWritten();
        }
        return keep(written);
    }

private:
    struct Written {
        StagedFile staged;
        // Points into the release's file list, which has to stay unchanged until the batch is
        // placed.
        const fileExtractionInfo* info;
    };

    Result<Written> write(const fileExtractionInfo& info) {
        auto staged = transaction_.stageFile();
        if (!staged) {
            return std::unexpected(staged.error());
        }
        auto content = archive_.openEntry(*info.file);
        if (!content) {  // the output file closes on the way out; the entry's failure is the one to report
            return fail("打开ZIP内文件失败 '" + info.originalName + "'", content.error());
        }
        if (auto copied = copyContent(*content, staged->output, buffer_); !copied) {
            return fail("解压文件内容失败 '" + info.originalName + "'", copied.error());
        }
        staged->output.startWriteBack();
        return Written{.staged = std::move(*staged), .info = &info};
    }

    // The batch's files on the disk, closed and given their permissions, then placed.
    Status keep(std::vector<Written>& written) {
        std::vector<Placement> placements;
        for (auto& [staged, info] : written) {
            // Both calls run before either result is looked at, so the file is closed even when
            // its flush failed. If both fail, the flush's error is reported.
            auto flushed = staged.output.flush();
            auto closed = staged.output.close();
            if (!flushed || !closed) {
                return fail("解压文件内容失败 '" + info->originalName + "'",
                            flushed ? closed.error() : flushed.error());
            }
            // Set once the content is written and before the placing, so a file appears in its
            // place with its final permissions.
            if (auto applied = applyPermissions(staged.path, info->file->permissions()); !applied) {
                return fail("创建/打开解压文件失败 '" + utf8Text(staged.path) + "'", applied.error());
            }
            placements.push_back({.relative = relativePathOf(info->sanitizedPath), .staged = staged.number});
        }
        return transaction_.placeFiles(placements);
    }

    // Without the owner's write bit the file becomes read-only (on Windows, the read-only attribute).
    static Status applyPermissions(const fs::path& path, std::uint32_t permissions) {
        std::error_code error;
        // The mask keeps the nine read, write and execute bits: 04755 becomes 0755, without the
        // set-user-ID bit.
        fs::permissions(path, static_cast<fs::perms>(permissions & 0777U), error);
        if (error) {
            return fail(error.message());
        }
        return {};
    }

    const zip::ZipArchive& archive_;
    InstallTransaction& transaction_;
    std::vector<char> buffer_;
};

// The files of the next batch: up to a count and a size, at least one.
std::span<const fileExtractionInfo> nextBatch(std::span<const fileExtractionInfo> files) {
    std::size_t count = 0;
    std::uint64_t bytes = 0;
    // The size is tested before a file is added, so a batch may go over it: files of 60, 10 and 5
    // MiB give a batch of the first two, 70 MiB. A single file above the limit still forms a
    // batch; an empty one would keep the loop in writeAll from ending.
    while (count < files.size() && count < batchFiles && (count == 0 || bytes < batchBytes)) {
        bytes += files[count].file->uncompressedSize;
        ++count;
    }
    return files.first(count);
}

Status writeAll(const std::stop_token& ctx, UpdateChannel& updateChan, const zip::ZipArchive& archive,
                InstallTransaction& transaction, std::span<const fileExtractionInfo> files,
                ExtractionProgress& progress) {
    // The reporter lives only as long as this function, so it is gone before extractUpdate sends
    // the closing message or starts a rollback.
    const ProgressReporter reporter(ctx, [&] {
        const float copy = progress.lastReported();
        if (copy >= 0) {
            send(updateChan, extractionPercentText(copy), copy);
        }
    });
    Extraction extraction(archive, transaction);
    while (!files.empty()) {
        const auto batch = nextBatch(files);
        if (auto written = extraction.writeBatch(batch, ctx, progress); !written) {
            return written;
        }
        files = files.subspan(batch.size());
    }
    // Reached only when each batch has been placed; a release without files gets here at once.
    return transaction.markComplete();
}

// The folder goes back as it was; the error that stopped the extraction stays the one reported.
Error rolledBack(InstallTransaction& transaction, Error failure) {
    // If undoing fails as well, its text follows the first one in brackets, so neither reason is
    // lost.
    if (auto undone = transaction.rollback(); !undone) {
        return Error(failure.text() + " (" + undone.error().text() + ")");
    }
    return failure;
}

// Reads the entry to its verified end, writing nothing.
Status verifyEntry(const std::stop_token& ctx, const zip::ZipArchive& archive, const fileExtractionInfo& info,
                   std::vector<char>& buffer) {
    auto content = archive.openEntry(*info.file);
    if (!content) {
        return fail("打开ZIP内文件失败 '" + info.originalName + "'", content.error());
    }
    while (true) {
        // Asked before each piece of at most 1 MiB, so even a huge entry can be stopped midway.
        if (auto stopped = cancelled(ctx, "校验被取消"); !stopped) {
            return stopped;
        }
        const auto count = content->read(buffer);
        if (!count) {
            return fail("解压文件内容失败 '" + info.originalName + "'", count.error());
        }
        if (*count == 0) {
            return {};
        }
    }
}

std::string megabytes(std::uint64_t bytes) {
    constexpr std::uint64_t mebibyte = std::uint64_t{1024} * 1024;
    // Rounds up: a single byte shows as 1 MB, exactly 16 MiB as 16 MB.
    return std::to_string((bytes + mebibyte - 1) / mebibyte) + " MB";
}

// Old files move into the backup on the same volume, so the new ones need their whole size, and a
// margin for the file system's own records and whatever else writes meanwhile.
Status checkFreeSpace(const fs::path& targetDir, const std::vector<fileExtractionInfo>& files) {
    constexpr std::uint64_t fixedMargin = std::uint64_t{16} * 1024 * 1024;
    std::uint64_t total = 0;
    for (const auto& info : files) {
        // Capped at half the range, so that the tenth and the margin added below can't overflow.
        total = std::min(total + info.file->uncompressedSize, UINT64_MAX / 2);
    }
    // For 500 MiB of files this asks for 500 + 50 + 16 = 566 MiB.
    const std::uint64_t needed = total + (total / 10) + fixedMargin;
    std::error_code error;
    fs::path existing = targetDir;
    // The target may not exist yet, and fs::space needs an existing path, so the nearest existing
    // parent is asked instead. A root is its own parent, which ends the climb there.
    while (!existsAt(existing) && existing.has_parent_path() && existing != existing.parent_path()) {
        existing = existing.parent_path();
    }
    const auto space = fs::space(existing, error);
    if (error) {
        return fail("读取磁盘可用空间失败", Error(error.message()));
    }
    if (space.available < needed) {
        return fail("安装目录所在磁盘空间不足: 需要 " + megabytes(needed) + ", 可用 " +
                    megabytes(space.available));
    }
    return {};
}

}  // namespace

// Copies until the reader gives 0 bytes. It neither flushes nor closes the output; that stays with
// the caller.
Status copyContent(zip::EntryReader& content, platform::OutputFile& output, std::vector<char>& buffer) {
    while (true) {
        const auto count = content.read(buffer);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            return {};
        }
        // Only the bytes just read are written, as the rest of the buffer may hold an earlier
        // piece.
        if (auto written = output.write(std::span(buffer).first(*count)); !written) {
            return fail("写入文件失败", written.error());
        }
    }
}

// Strips the quotes around a folder: "C:\App" in quotes has 8 characters, the first other one at 1
// and the last at 6, which leaves the 6 of C:\App. Quotes inside stay, and a text of nothing but
// quotes gives an empty path.
fs::path extractionTarget(const fs::path& installDir) {
    const std::u8string text = installDir.u8string();
    const auto first = text.find_first_not_of(u8'"');
    if (first == std::u8string::npos) {
        return {};
    }
    return {text.substr(first, text.find_last_not_of(u8'"') - first + 1)};
}

// The plan is made from the member because the parameter has been moved from by then, so archive_
// must be declared before files_.
PreparedRelease::PreparedRelease(zip::ZipArchive archive, fs::path targetDir)
    : archive_(std::move(archive)),
      targetDir_(std::move(targetDir)),
      files_(planExtraction(archive_.entries())) {}

Result<std::unique_ptr<PreparedRelease>> prepareUpdate(const std::stop_token& ctx,
                                                       const fs::path& archivePath,
                                                       const fs::path& installDir) {
    auto archive = zip::ZipArchive::open(archivePath);
    if (!archive) {
        return fail("打开 ZIP 文件失败 " + utf8Text(archivePath), archive.error());
    }
    auto release = std::make_unique<PreparedRelease>(std::move(*archive), extractionTarget(installDir));
    // The quick check comes first, so a full disk is reported without unpacking the whole archive.
    if (auto room = checkFreeSpace(release->targetDir(), release->files()); !room) {
        return std::unexpected(room.error());
    }
    // Unpacking everything once in advance costs time, but a damaged entry is found while the
    // installed files are still untouched.
    std::vector<char> buffer(copyChunk);
    for (const auto& info : release->files()) {
        if (auto verified = verifyEntry(ctx, release->archive(), info, buffer); !verified) {
            return std::unexpected(verified.error());
        }
    }
    return release;
}

Result<std::unique_ptr<InstallTransaction>> extractUpdate(const std::stop_token& ctx,
                                                          UpdateChannel& updateChan,
                                                          const PreparedRelease& release,
                                                          TransactionProbe probe) {
    send(updateChan, "正在解压文件...", 0.0F);
    auto transaction = InstallTransaction::begin(release.targetDir(), std::move(probe));
    if (!transaction) {
        return std::unexpected(transaction.error());
    }
    ExtractionProgress progress(release.files().size());
    if (auto written = writeAll(ctx, updateChan, release.archive(), **transaction, release.files(), progress);
        !written) {
        // writeAll has returned, so the batch's output files are closed by now; Windows may refuse
        // to move or delete files that are still open.
        return std::unexpected(rolledBack(**transaction, written.error()));
    }
    send(updateChan, "解压完成 " + std::to_string(progress.writtenFiles()) + " 个文件", 1.0F);
    // The new files are in place but not committed, so the caller can still roll them back.
    return std::move(*transaction);
}

}  // namespace qorvel::updater
