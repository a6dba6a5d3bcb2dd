/*
 * Fetches a release archive over HTTP into a folder and reports how far it has got. The source
 * check comes first, then the local file is opened, and only then does the request go out, so a
 * refused address touches neither disk nor network and an unwritable folder costs no transfer. The
 * body is copied in one loop on the calling thread, while a reporter turns the share that the copy
 * last recorded into channel messages. Failures come back as error values, and a partly written
 * file stays in the folder.
 */
#include "updater/download/download.h"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <limits>
#include <memory>
#include <system_error>
#include <utility>
#include <vector>

#include "common/path_text.h"
#include "platform/http/prepared_request.h"
#include "updater/download/progress_reader.h"
#include "updater/download/url_policy.h"

namespace qorvel::updater {
namespace {

namespace fs = std::filesystem;
using Clock = DownloadProgress::Clock;

// The file streams leave the reason of a failure in errno only.
Error systemCause() {
    return Error(std::generic_category().message(errno));
}

// The cause carries ErrorCode::cancelled, so a stop differs from a network failure in more than
// its text.
std::unexpected<Error> cancelled() {
    return fail("下载被取消", Error("操作已取消", ErrorCode::cancelled));
}

// An address that doesn't parse is left to the request, which reports it as such.
Status checkAddress(const std::string& downloadURL) {
    const auto url = http::parseUrl(downloadURL);
    return url ? checkDownloadSource(*url) : Status{};
}

Result<std::ofstream> createArchiveFile(const fs::path& downloadPath) {
    // errno keeps the value of an older failure until something overwrites it, so it is cleared
    // right before the operation whose reason systemCause reads.
    errno = 0;
    std::ofstream file(downloadPath, std::ios::binary | std::ios::trunc);
    if (!file) {
        return fail("创建本地下载文件失败 " + utf8Text(downloadPath), systemCause());
    }
    return file;
}

Result<std::unique_ptr<http::Response>> requestArchive(const std::stop_token& ctx, http::HttpClient& client,
                                                       const std::string& downloadURL,
                                                       std::chrono::milliseconds timeLimit) {
    // The source check is handed to the redirects as well: otherwise an allowed HTTPS address
    // could lead on to a plain HTTP one.
    const http::Request request{
        .method = "GET",
        .url = downloadURL,
        .timeLimit = timeLimit,
        .redirects = {.checkTarget = checkDownloadSource},
        .cancellation = ctx,
    };
    // Run for its error alone: a request that can't be formed gets its own message instead of
    // looking like a failed connection.
    if (auto prepared = http::prepareRequest(request); !prepared) {
        return fail("创建下载请求失败", prepared.error());
    }
    auto response = client.send(request);
    if (!response) {
        // A stop makes the request fail too, so the token is asked before the failure is taken for
        // a network error.
        if (ctx.stop_requested()) {
            return cancelled();
        }
        return fail("请求下载链接失败 " + downloadURL, response.error());
    }
    return response;
}

Error statusError(http::Response& response, const std::string& downloadURL) {
    // A body that can't be read becomes an empty text; the status is still worth reporting without
    // it.
    const std::string body = response.readAll().value_or(std::string{});
    return Error("下载服务器返回错误状态码: " + std::to_string(response.status()) + " " +
                 response.head().statusLine + " (URL: " + downloadURL + ", 响应: " + body + ")");
}

// Gives -1 when the server names no length. The cap matters for absurd headers: 2^64-1 cast
// directly would turn into -1 and read as unknown, while here it becomes the largest signed value.
std::int64_t declaredSize(const http::Response& response) {
    const auto length = response.head().contentLength;
    if (!length) {
        return -1;
    }
    return static_cast<std::int64_t>(
        std::min<std::uint64_t>(*length, std::numeric_limits<std::int64_t>::max()));
}

// Reads and writes one part at a time, so memory stays flat whatever the archive's size; parts as large
// as this let a fast link go by in few steps, while a slow one still hands over what has arrived.
constexpr std::size_t copyBufferSize = std::size_t{1024} * 1024;

Status copyAll(ProgressReader& reader, std::ofstream& file) {
    std::vector<char> buffer(copyBufferSize);
    while (true) {
        auto count = reader.Read(buffer);
        if (!count) {
            return std::unexpected(count.error());
        }
        if (*count == 0) {
            break;
        }
        errno = 0;
        if (!file.write(buffer.data(), static_cast<std::streamsize>(*count))) {
            return fail("写入文件失败", systemCause());
        }
    }
    errno = 0;
    // Closing writes out what the stream still buffers, so a full disk may show up only here.
    // Leaving this to the destructor would lose the error.
    file.close();
    if (!file) {
        return fail("写入文件失败", systemCause());
    }
    return {};
}

// The copy with its reporter, which has stopped when this returns.
Status copyWithProgress(const std::stop_token& ctx, UpdateChannel& updateChan, http::Response& response,
                        std::ofstream& file, std::chrono::milliseconds reportInterval) {
    const std::int64_t contentLength = declaredSize(response);
    // A declared length of 0 is treated like a missing one. DownloadProgress records nothing then,
    // so no per-cent message replaces this one during the copy.
    if (contentLength <= 0) {
        updateChan.send({.status = "正在下载更新 (大小未知)..."});
    }
    // Declared before the reporter, whose callback reads it, so that it is destroyed after it.
    DownloadProgress progress(Clock::now());
    ProgressReporter reporter(
        ctx,
        [&] {
            if (auto message = downloadProgressMessage(progress.lastReported())) {
                updateChan.send(std::move(*message));
            }
        },
        reportInterval);
    ProgressReader reader{
        .Reader = [&response](std::span<char> buffer) { return response.read(buffer); },
        .Total = contentLength,
        .CurrentCallback = [&progress](std::int64_t current,
                                       std::int64_t total) { progress.record(current, total, Clock::now()); },
    };
    auto copied = copyAll(reader, file);
    // Stopped before the result goes back, so no late per-cent message can follow the final
    // progress that downloadUpdate sends.
    reporter.stop();
    return copied;
}

}  // namespace

Result<fs::path> downloadUpdate(std::stop_token ctx, UpdateChannel& updateChan, http::HttpClient& client,
                                const std::string& downloadURL, const fs::path& tempDir,
                                const DownloadLimits& limits) {
    if (downloadURL.empty()) {
        return fail("下载地址无效 (为空)");
    }
    if (auto allowed = checkAddress(downloadURL); !allowed) {
        return std::unexpected(allowed.error());
    }
    updateChan.send({.status = "正在下载更新...", .progress = 0.0F});

    const fs::path downloadPath = tempDir / downloadFileName;
    auto file = createArchiveFile(downloadPath);
    if (!file) {
        return std::unexpected(file.error());
    }
    auto response = requestArchive(ctx, client, downloadURL, limits.timeLimit);
    if (!response) {
        return std::unexpected(response.error());
    }
    if ((*response)->status() != 200) {
        return std::unexpected(statusError(**response, downloadURL));
    }
    if (auto copied = copyWithProgress(ctx, updateChan, **response, *file, limits.reportInterval); !copied) {
        if (ctx.stop_requested()) {
            return cancelled();
        }
        return fail("下载过程中写入文件失败", copied.error());
    }
    // Sent here because the reporter may not have come round since the last step, and with an
    // unknown size it had nothing to send.
    updateChan.send({.progress = 1.0F});
    return downloadPath;
}

}  // namespace qorvel::updater
