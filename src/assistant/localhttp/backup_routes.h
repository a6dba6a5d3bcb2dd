#pragma once

// The three backup routes: POST /backup/write, /backup/list and /backup/download.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "assistant/localhttp/backup_store.h"
#include "assistant/localhttp/http_message.h"
#include "common/json.h"

namespace qorvel::localhttp {

struct BackupWriteRequest {
    std::string TaskId;
    std::string Type;
    std::string Data;
    static constexpr auto jsonFields = std::tuple{json::field("task_id", &BackupWriteRequest::TaskId),
                                                  json::field("type", &BackupWriteRequest::Type),
                                                  json::field("data", &BackupWriteRequest::Data)};
};

struct BackupListRequest {
    std::string FileID;
    std::string Type;
    static constexpr auto jsonFields = std::tuple{json::field("file_id", &BackupListRequest::FileID),
                                                  json::field("type", &BackupListRequest::Type)};
};

struct BackupDownloadRequest {
    std::string TaskId;
    std::string Type;
    static constexpr auto jsonFields = std::tuple{json::field("task_id", &BackupDownloadRequest::TaskId),
                                                  json::field("type", &BackupDownloadRequest::Type)};
};

[[nodiscard]] HttpResponse handleBackupWrite(BackupStore& store, const HttpRequest& request);
[[nodiscard]] HttpResponse handleBackupList(BackupStore& store, const HttpRequest& request);
[[nodiscard]] HttpResponse handleBackupDownload(BackupStore& store, const HttpRequest& request);
// The download's answer when it needs no wait, as handleBackupDownload would give it: nothing when the
// backup's folder is being written or the backup is large, and then nothing is done or logged.
[[nodiscard]] std::optional<HttpResponse> downloadAtOnce(BackupStore& store, const HttpRequest& request);

// Runs a backup route's steps behind its cross-origin headers, its first log event, the method
// dispatch and its fault guard. `tag` is the route in brackets, as in "[backup/write]".
[[nodiscard]] HttpResponse serveBackupRoute(std::string_view tag, const HttpRequest& request,
                                            const std::function<void(HttpResponse&)>& postSteps);

}  // namespace qorvel::localhttp
