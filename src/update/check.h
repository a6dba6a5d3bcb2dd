#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "platform/http/http_client.h"
#include "update/version_info.h"

namespace qorvel::update {

// One limit for the whole exchange, redirects and reading of the body included.
inline constexpr std::chrono::seconds checkTimeLimit{15};
inline constexpr int checkMaxRedirects = 10;

// The update check address for an application: a service base (the built-in one by default), the
// path and the id.
[[nodiscard]] std::string updateCheckUrl(std::string_view serviceUrl, std::int64_t appId);
[[nodiscard]] std::string updateCheckUrl(std::int64_t appId);

// Moments of a check that a caller may want to report; the check itself reports nothing.
struct CheckHooks {
    std::function<void(std::string_view statusLine)> responseRead{};  // the body has been read
    std::function<void()> bareVersionInfoAccepted{};                  // the answer was a bare VersionInfo
};

// The newer release, or nothing when the service's version is not newer than `currentVersion`.
using CheckOutcome = Result<std::optional<VersionInfo>>;

// Asks the update service at `url` for its latest release with one GET over `client`. A failure's text
// is one of the protocol's: "请求更新接口失败: ..." and "读取响应体失败: ..." (the transport's error as
// cause), "服务器返回错误状态码: ...", "解析版本信息JSON失败: ..." (the decoding error as cause),
// "API错误: ..." and "API返回的版本信息无效 (版本号为空)".
[[nodiscard]] CheckOutcome checkForUpdates(http::HttpClient& client, const std::string& url,
                                           std::string_view currentVersion, const CheckHooks& hooks = {});

#if defined(_WIN32)
// The same over a new platform client of its own, so that nothing of an earlier check is reused.
[[nodiscard]] CheckOutcome checkForUpdates(const std::string& url, std::string_view currentVersion,
                                           const CheckHooks& hooks = {});
#endif

}  // namespace qorvel::update
