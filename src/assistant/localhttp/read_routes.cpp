/*
 * Answers the two read routes with JSON under the same cross-origin headers. The phone-input route
 * passes a file's bytes on unparsed and falls back to an empty object. The path route joins the
 * program's own folder with the path that a companion service reports; trouble with the companion
 * only leaves that path empty, while a missing program path is an error.
 */
#include "assistant/localhttp/read_routes.h"

#include <nlohmann/json.hpp>
#include <system_error>

#include "assistant/localhttp/file_io.h"
#include "common/utf8.h"
#include "log/log.h"

namespace qorvel::localhttp {
namespace {

HttpResponse answerWithReadHeaders(unsigned status, std::string body) {
    HttpResponse response;
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    response.set("Access-Control-Allow-Headers", "Content-Type");
    response.set("Content-Type", "application/json");
    response.status = status;
    response.body = std::move(body);
    return response;
}

// "path" of a body that is one JSON object with text values only; anything else gives nothing. A
// null stands for an empty text, so it takes nothing away from the other keys.
std::string pathFromCompanionBody(std::string_view body) {
    // With exceptions off, malformed JSON gives a discarded value, which isn't an object and so
    // ends at the check below.
    const auto object = nlohmann::json::parse(sanitizeUtf8(body), nullptr, false);
    if (!object.is_object()) {
        return {};
    }
    // The other keys count too: {"path":"/a","n":1} gives nothing, {"path":"/a","n":null} gives
    // "/a".
    for (const auto& [key, value] : object.items()) {
        if (!value.is_string() && !value.is_null()) {
            return {};
        }
    }
    const auto path = object.find("path");
    return path == object.end() || path->is_null() ? std::string() : path->get<std::string>();
}

std::string askCompanionForPath(const PathRelay& relay) {
    if (!relay.companion) {
        return {};
    }
    http::Request request;
    request.url = relay.companionUrl;
    request.timeLimit = relay.companionTimeLimit;
    const auto response = relay.companion->send(request);
    // A failed send and any status but 200 look the same to the caller: an empty path, with
    // nothing logged.
    if (!response || (*response)->status() != 200) {
        return {};
    }
    const auto body = (*response)->readAll();
    return body ? pathFromCompanionBody(*body) : std::string();
}

}  // namespace

HttpResponse handlePhoneInput(const FolderLookup& tempDir, const HttpRequest& /*request*/) {
    const std::filesystem::path folder = tempDir ? tempDir() : std::filesystem::path();
    const std::filesystem::path file = folder / "phoneinput.json";
    std::error_code error;
    // Without the test for an empty folder, the file would be looked for in the current directory.
    // The error code keeps exists from throwing; a check that fails counts as no file.
    if (folder.empty() || !std::filesystem::exists(file, error)) {
        return answerWithReadHeaders(200, "{}");
    }
    // The file can still vanish or be locked after the check, so a failed read gets the same empty
    // object, with a log entry.
    auto bytes = readWholeFile(file);
    if (!bytes) {
        log::error().str("file", utf8Text(file)).err(bytes.error()).msg("[read/phoneinput] 读取文件失败");
        return answerWithReadHeaders(200, "{}");
    }
    return answerWithReadHeaders(200, std::move(*bytes));
}

HttpResponse handleReadPath(const PathRelay& relay, const HttpRequest& /*request*/) {
    // Must be set, unlike the companion: calling an empty function throws. It comes first, so a
    // failure answers without waiting for the companion.
    const auto executable = relay.executablePath();
    if (!executable) {
        return answerWithReadHeaders(500, R"({"error": "无法获取可执行文件路径"})");
    }
    PathAnswer answer{utf8Text(executable->parent_path()), askCompanionForPath(relay)};
    return answerWithReadHeaders(200, json::encode(answer) + "\n");
}

}  // namespace qorvel::localhttp
