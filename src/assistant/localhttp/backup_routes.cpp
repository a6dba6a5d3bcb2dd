#include "assistant/localhttp/backup_routes.h"

#include <exception>

#include "assistant/localhttp/file_io.h"
#include "log/log.h"

namespace qorvel::localhttp {
namespace {

// A download answered on the loop: its request names two short fields, and a backup this small is
// copied from the system's cache, or looked at by a scanner as it is opened, in well under a
// millisecond.
constexpr std::size_t shortRequest = 4096;
constexpr std::uintmax_t smallBackup = std::uintmax_t{64} * 1024;

void setCrossOriginHeaders(HttpResponse& response) {
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "POST, OPTIONS");
    response.set("Access-Control-Allow-Headers", "Content-Type");
}

void answer(HttpResponse& response, unsigned status, std::string body) {
    response.status = status;
    response.body = std::move(body);
}

// The file a backup's names lead to: data directory \ type \ id \ id.json.
std::optional<RelativePath> backupFile(std::string_view type, std::string_view id) {
    return joinInside({type, id, std::string(id) + ".json"});
}

// A write as its log shows it: the names without the data, which may run to megabytes.
struct LoggedWrite {
    std::string TaskId;
    std::string Type;
    static constexpr auto jsonFields =
        std::tuple{json::field("task_id", &LoggedWrite::TaskId), json::field("type", &LoggedWrite::Type)};
};

// The list as the answer wants it: a JSON array, or null when there is nothing.
std::string encodeFileList(const std::vector<std::string>& names) {
    return names.empty() ? "null" : json::encode(names);
}

void writeSteps(BackupStore& store, const HttpRequest& request, HttpResponse& response) {
    const auto decoded = json::decodeFirstValue<BackupWriteRequest>(request.body);
    if (!decoded) {
        return answer(response, 400, "Invalid JSON");
    }
    const BackupWriteRequest& req = *decoded;
    const auto folder = joinInside({req.Type, req.TaskId});
    const auto file = backupFile(req.Type, req.TaskId);
    if (req.TaskId.empty() || req.Data.empty() || req.Type.empty() || !folder || !file) {
        log::error()
            .json("req", json::encode(LoggedWrite{.TaskId = req.TaskId, .Type = req.Type}))
            .msg("[backup/write] 缺少必要参数");
        return answer(response, 400, "Missing required fields");
    }
    if (auto made = store.makeFolder(*folder); !made) {
        log::error()
            .str("dir", utf8Text(store.pathOf(*folder)))
            .err(made.error())
            .msg("[backup/write] 创建目录失败");
        return answer(response, 500, "Create dir error");
    }
    if (auto written = store.replace(*file, req.Data); !written) {
        log::error()
            .str("file", utf8Text(store.pathOf(*file)))
            .err(written.error())
            .msg("[backup/write] 写入文件失败");
        return answer(response, 500, "Write file error");
    }
    answer(response, 200, "ok");
}

void listSteps(BackupStore& store, const HttpRequest& request, HttpResponse& response) {
    log::info().msg("[backup/list] 开始解析参数");
    const auto decoded = json::decodeFirstValue<BackupListRequest>(request.body);
    if (!decoded) {
        return answer(response, 400, "Invalid JSON");
    }
    const BackupListRequest& req = *decoded;
    const auto folder = joinInside({req.Type, req.FileID});
    if (req.FileID.empty() || req.Type.empty() || !folder) {
        log::error().json("req", json::encode(req)).msg("[backup/list] 缺少必要参数");
        return answer(response, 400, "Missing file_id or type");
    }
    log::info().str("file_id", req.FileID).str("type", req.Type).msg("[backup/list] 参数");
    const std::string dir = utf8Text(store.pathOf(*folder));
    log::info().str("dir", dir).msg("[backup/list] 读取目录");
    const auto names = store.list(*folder);
    if (!names) {
        log::error().str("dir", dir).err(names.error()).msg("[backup/list] 读取目录失败");
        return answer(response, 500, "Read dir error");
    }
    const std::string fileList = encodeFileList(*names);
    log::info().json("fileList", fileList).msg("[backup/list] 返回文件列表");
    answer(response, 200, fileList + "\n");
}

// The backup a download names; nothing when it names none.
std::optional<RelativePath> requestedBackup(const BackupDownloadRequest& req) {
    if (req.TaskId.empty() || req.Type.empty()) {
        return std::nullopt;
    }
    return backupFile(req.Type, req.TaskId);
}

using ReadBackup = std::function<Result<std::string>(const RelativePath&)>;

// `decoded`: the request's body as decoded.
void downloadSteps(BackupStore& store, const Result<BackupDownloadRequest>& decoded, HttpResponse& response,
                   const ReadBackup& read) {
    if (!decoded) {
        return answer(response, 400, "Invalid JSON");
    }
    const auto file = requestedBackup(*decoded);
    if (!file) {
        log::error().json("req", json::encode(*decoded)).msg("[backup/download] 缺少必要参数");
        return answer(response, 400, "Missing file_id, type or filename");
    }
    auto bytes = read(*file);
    if (!bytes) {
        log::error()
            .str("file", utf8Text(store.pathOf(*file)))
            .err(bytes.error())
            .msg("[backup/download] 读取文件失败");
        return answer(response, 500, "Read file error");
    }
    response.set("Content-Type", "application/json");
    answer(response, 200, std::move(*bytes));
}

}  // namespace

HttpResponse serveBackupRoute(std::string_view tag, const HttpRequest& request,
                              const std::function<void(HttpResponse&)>& postSteps) {
    HttpResponse response;
    try {
        log::info().msgf("%.*s 收到请求", static_cast<int>(tag.size()), tag.data());
        setCrossOriginHeaders(response);
        if (request.method == "OPTIONS") {
            return response;
        }
        if (request.method != "POST") {
            answer(response, 405, "Method Not Allowed");
            return response;
        }
        postSteps(response);
        return response;
    } catch (const std::exception& fault) {
        log::error().msgf("%.*s panic: %s", static_cast<int>(tag.size()), tag.data(), fault.what());
    } catch (...) {
        log::error().msgf("%.*s panic: %s", static_cast<int>(tag.size()), tag.data(), "未知异常");
    }
    // Nothing has been sent yet: the headers set so far go out with a plain 200 and no body.
    answer(response, 200, "");
    return response;
}

HttpResponse handleBackupWrite(BackupStore& store, const HttpRequest& request) {
    return serveBackupRoute("[backup/write]", request,
                            [&](HttpResponse& response) { writeSteps(store, request, response); });
}

HttpResponse handleBackupList(BackupStore& store, const HttpRequest& request) {
    return serveBackupRoute("[backup/list]", request,
                            [&](HttpResponse& response) { listSteps(store, request, response); });
}

HttpResponse handleBackupDownload(BackupStore& store, const HttpRequest& request) {
    return serveBackupRoute("[backup/download]", request, [&](HttpResponse& response) {
        downloadSteps(store, json::decodeFirstValue<BackupDownloadRequest>(request.body), response,
                      [&store](const RelativePath& file) { return store.read(file); });
    });
}

std::optional<HttpResponse> downloadAtOnce(BackupStore& store, const HttpRequest& request) {
    // Only the read of the backup may wait; every other answer is given at once. Decoding logs
    // nothing, so it may come before the route's first log event.
    if (request.method != "POST") {
        return handleBackupDownload(store, request);
    }
    if (request.body.size() > shortRequest) {
        return std::nullopt;
    }
    const auto decoded = json::decodeFirstValue<BackupDownloadRequest>(request.body);
    std::optional<Result<std::string>> bytes;
    if (const auto file = decoded ? requestedBackup(*decoded) : std::nullopt) {
        bytes = store.readAtOnce(*file, smallBackup);
        if (!bytes) {
            return std::nullopt;
        }
    }
    return serveBackupRoute("[backup/download]", request, [&](HttpResponse& response) {
        downloadSteps(store, decoded, response, [&bytes](const RelativePath&) { return std::move(*bytes); });
    });
}

}  // namespace qorvel::localhttp
