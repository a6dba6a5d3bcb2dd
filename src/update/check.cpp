/*
 * Performs one update check: it sends a GET, reads the whole body, decodes it and compares the
 * announced version with the current one. Each stage returns its own error at once, so later
 * stages work on checked results. The overload without a client creates one and passes it on.
 */
#include "update/check.h"

#include <memory>
#include <utility>

#include "common/build_settings.h"

namespace qorvel::update {
namespace {

Error requestFailed(Error cause, const std::string& url) {
    return Error("请求更新接口失败", std::move(cause), " (URL: " + url + ")");
}

http::Request checkRequest(const std::string& url) {
    http::Request request;
    request.method = "GET";
    request.url = url;
    request.timeLimit = checkTimeLimit;
    request.redirects.maxRedirects = checkMaxRedirects;
    return request;
}

Error statusFailed(const http::ResponseHead& head, const std::string& url, const std::string& body) {
    return Error("服务器返回错误状态码: " + std::to_string(head.status) + " " + head.statusLine +
                 " (URL: " + url + ", 响应: " + body + ")");
}

}  // namespace

// The path brings its own leading slash, so the base should end without one; for id 7 the result
// ends in "/api/apps/update?app_id=7".
std::string updateCheckUrl(std::string_view serviceUrl, std::int64_t appId) {
    return std::string(serviceUrl) + "/api/apps/update?app_id=" + std::to_string(appId);
}

std::string updateCheckUrl(std::int64_t appId) {
    return updateCheckUrl(build::updateServiceUrl, appId);
}

CheckOutcome checkForUpdates(http::HttpClient& client, const std::string& url,
                             std::string_view currentVersion, const CheckHooks& hooks) {
    auto response = client.send(checkRequest(url));
    if (!response) {
        return std::unexpected(requestFailed(std::move(response.error()), url));
    }
    const http::ResponseHead& head = (*response)->head();
    // The body is read before the status is judged, because the error for a bad status quotes it.
    // A failed read is therefore reported ahead of a bad status.
    auto body = (*response)->readAll();
    if (!body) {
        return std::unexpected(
            Error("读取响应体失败", std::move(body.error()), " (状态: " + head.statusLine + ")"));
    }
    // Runs for every status, so a caller also hears of an answer that is refused just below.
    if (hooks.responseRead) {
        hooks.responseRead(head.statusLine);
    }
    if (head.status != 200) {
        return std::unexpected(statusFailed(head, url, *body));
    }
    auto answer = decodeAnswer(*body);
    if (!answer) {
        return std::unexpected(std::move(answer.error()));
    }
    if (answer->bareVersionInfo && hooks.bareVersionInfoAccepted) {
        hooks.bareVersionInfoAccepted();
    }
    auto release = announcedRelease(answer->response);
    if (!release) {
        return std::unexpected(std::move(release.error()));
    }
    // An empty optional is a success that means there is nothing newer; failures travel as the
    // unexpected value.
    if (!isNewer(release->Version, currentVersion)) {
        return std::nullopt;
    }
    return std::move(*release);
}

#if defined(_WIN32)
CheckOutcome checkForUpdates(const std::string& url, std::string_view currentVersion,
                             const CheckHooks& hooks) {
    // The client is a local that lives until the check has returned. Failing to create it is
    // reported with the same text as a failed request.
    auto client = http::makePlatformHttpClient();
    if (!client) {
        return std::unexpected(requestFailed(std::move(client.error()), url));
    }
    return checkForUpdates(**client, url, currentVersion, hooks);
}
#endif

}  // namespace qorvel::update
