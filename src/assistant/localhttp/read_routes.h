#pragma once

// The two read-only routes: /read/phoneinput and /read/path, for every method alike.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>

#include "assistant/localhttp/http_message.h"
#include "common/error.h"
#include "common/json.h"
#include "platform/http/http_client.h"

namespace qorvel::localhttp {

// What /read/path needs: the running program's path and the companion service on this machine that
// knows the phone's path. A silent companion holds the caller no longer than the time limit.
struct PathRelay {
    std::function<Result<std::filesystem::path>()> executablePath;
    std::shared_ptr<http::HttpClient> companion;  // none: the phone's path stays empty
    std::string companionUrl = "http://127.0.0.1:9567/read/path";
    std::chrono::milliseconds companionTimeLimit{5000};
};

struct PathAnswer {
    std::string kiruPath;
    std::string phonePath;
    static constexpr auto jsonFields = std::tuple{json::field("kiru_path", &PathAnswer::kiruPath),
                                                  json::field("phone_path", &PathAnswer::phonePath)};
};

// The user's temporary folder, an empty path when it isn't known. Asked per request: the folder may
// appear or move while the program runs.
using FolderLookup = std::function<std::filesystem::path()>;

[[nodiscard]] HttpResponse handlePhoneInput(const FolderLookup& tempDir, const HttpRequest& request);

[[nodiscard]] HttpResponse handleReadPath(const PathRelay& relay, const HttpRequest& request);

}  // namespace qorvel::localhttp
