#include "updater/extract/extract.h"

#include <algorithm>
#include <ranges>
#include <string>
#include <system_error>
#include <vector>

#include "common/path_text.h"
#include "updater/extract/extract_progress.h"
#include "updater/extract/file_removal.h"
#include "updater/extract/output_file.h"
#include "updater/extract/planning.h"
#include "updater/messages/progress_reporter.h"
#include "updater/zip/zip_archive.h"

namespace qorvel::updater {
namespace fs = std::filesystem;
namespace {

// Pieces this large keep system calls few; memory stays at this size whatever the archive holds.
constexpr std::size_t copyChunk = std::size_t{1024} * 1024;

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

// Opens the output file; when that fails, deletes what is there and tries once more.
Result<OutputFile> openOutput(const fs::path& extractPath) {
    auto file = OutputFile::create(extractPath);
    if (file || !removeFile(extractPath)) {
        return file;
    }
    return OutputFile::create(extractPath);
}

Status copyContent(zip::EntryReader& content, OutputFile& output, std::vector<char>& buffer) {
    while (true) {
        const auto count = content.read(buffer);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            return {};
        }
        if (auto written = output.write(std::span(buffer).first(*count)); !written) {
            return written;
        }
    }
}

class Extraction {
public:
    Extraction(const zip::ZipArchive& archive, InstallTransaction& transaction, const fs::path& targetDir)
        : archive_(archive), transaction_(transaction), targetDir_(targetDir), buffer_(copyChunk) {}

    Status write(const fileExtractionInfo& info) {
        const fs::path relative = relativePathOf(info.sanitizedPath);
        const fs::path extractPath = targetDir_ / relative;
        if (auto folders = transaction_.createFolders(relative.parent_path()); !folders) {
            return fail("创建目录失败 '" + utf8Text(extractPath.parent_path()) + "'", folders.error());
        }
        const std::string openFailure = "创建/打开解压文件失败 '" + utf8Text(extractPath) + "'";
        if (auto claimed = transaction_.claimFile(relative); !claimed) {
            return fail(openFailure, claimed.error());
        }
        auto output = openOutput(extractPath);
        if (!output) {
            return fail(openFailure, output.error());
        }
        auto content = archive_.openEntry(*info.file);
        if (!content) {  // the output file closes on the way out; the entry's failure is the one to report
            return fail("打开ZIP内文件失败 '" + info.originalName + "'", content.error());
        }
        auto copied = copyContent(*content, *output, buffer_);
        auto closed = output->close();
        transaction_.fileWritten(relative);
        if (!copied || !closed) {
            return fail("解压文件内容失败 '" + info.originalName + "'",
                        copied ? closed.error() : copied.error());
        }
        return applyPermissions(extractPath, info.file->permissions(), openFailure);
    }

private:
    // Without the owner's write bit the file becomes read-only (on Windows, the read-only attribute).
    static Status applyPermissions(const fs::path& path, std::uint32_t permissions,
                                   const std::string& failure) {
        std::error_code error;
        fs::permissions(path, static_cast<fs::perms>(permissions & 0777U), error);
        if (error) {
            return fail(failure, Error(error.message()));
        }
        return {};
    }

    const zip::ZipArchive& archive_;
    InstallTransaction& transaction_;
    const fs::path& targetDir_;
    std::vector<char> buffer_;
};

Status cancelled(const std::stop_token& ctx, const char* context) {
    if (ctx.stop_requested()) {
        return fail(context, Error("操作已取消", ErrorCode::cancelled));
    }
    return {};
}

Status writeAll(const std::stop_token& ctx, UpdateChannel& updateChan, const zip::ZipArchive& archive,
                InstallTransaction& transaction, const std::vector<fileExtractionInfo>& files,
                ExtractionProgress& progress) {
    const ProgressReporter reporter(ctx, [&] {
        const float copy = progress.lastReported();
        if (copy >= 0) {
            send(updateChan, extractionPercentText(copy), copy);
        }
    });
    Extraction extraction(archive, transaction, transaction.installDir());
    for (const auto& info : files) {
        if (auto stopped = cancelled(ctx, "解压被取消"); !stopped) {
            return stopped;
        }
        if (auto written = extraction.write(info); !written) {
            return written;
        }
        progress.fileWritten();
    }
    return {};
}

// The folder goes back as it was; the error that stopped the extraction stays the one reported.
Error rolledBack(InstallTransaction& transaction, Error failure) {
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
    return std::to_string((bytes + mebibyte - 1) / mebibyte) + " MB";
}

// Old files move into the backup on the same volume, so the new ones need their whole size, and a
// margin for the file system's own records and whatever else writes meanwhile.
Status checkFreeSpace(const fs::path& targetDir, const std::vector<fileExtractionInfo>& files) {
    constexpr std::uint64_t fixedMargin = std::uint64_t{16} * 1024 * 1024;
    std::uint64_t total = 0;
    for (const auto& info : files) {
        total = std::min(total + info.file->uncompressedSize, UINT64_MAX / 2);
    }
    const std::uint64_t needed = total + (total / 10) + fixedMargin;
    std::error_code error;
    fs::path existing = targetDir;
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

fs::path extractionTarget(const fs::path& installDir) {
    const std::u8string text = installDir.u8string();
    const auto first = text.find_first_not_of(u8'"');
    if (first == std::u8string::npos) {
        return {};
    }
    return {text.substr(first, text.find_last_not_of(u8'"') - first + 1)};
}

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
    if (auto room = checkFreeSpace(release->targetDir(), release->files()); !room) {
        return std::unexpected(room.error());
    }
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
                                                          InstallTransaction::StepObserver observer) {
    send(updateChan, "正在解压文件...", 0.0F);
    auto transaction = InstallTransaction::begin(release.targetDir(), std::move(observer));
    if (!transaction) {
        return std::unexpected(transaction.error());
    }
    ExtractionProgress progress(release.files().size());
    if (auto written = writeAll(ctx, updateChan, release.archive(), **transaction, release.files(), progress);
        !written) {
        return std::unexpected(rolledBack(**transaction, written.error()));
    }
    (*transaction)->markComplete();
    send(updateChan, "解压完成 " + std::to_string(progress.writtenFiles()) + " 个文件", 1.0F);
    return std::move(*transaction);
}

}  // namespace qorvel::updater
