/*
 * Builds the relay's requests and interprets its answers: version, published list, deploy commands
 * and reachability checks. Each operation encodes a record, sends it with sendWpsPostRequest and
 * passes a failed request back as an error. Version and list requests carry just the server id as
 * JSON, while deploy and check requests wrap an inner record with formatSendData. No state is kept
 * here between calls; the client and the server id come from the caller.
 */
#include "assistant/wps/operations.h"

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "assistant/consts/plus_list.h"
#include "assistant/wps/relay_client.h"
#include "assistant/wps/text.h"
#include "common/error.h"
#include "common/json.h"
#include "log/log.h"
#include "platform/http/http_client.h"

namespace qorvel::wps {
namespace {

constexpr std::size_t shownAnswerBytes = 50;

std::string serverIdBody(const std::string& serverId) {
    return json::encode(ServerIdPayload{serverId});
}

struct Judgement {
    bool valid;
    std::string status;
};

// These two characters open the signature of a 7z archive. The answer isn't trimmed, so a leading
// blank makes it invalid.
Judgement judgeOffline(std::string_view answer) {
    if (answer.starts_with("7z")) {
        return {.valid = true, .status = "有效 (离线, 响应以 '7z' 开头)"};
    }
    return {
        .valid = false,
        .status = "无效 (离线, 期望 '7z' 开头, 实际响应前缀: " + firstN(answer, shownAnswerBytes) + "...)"};
}

Judgement judgeOnline(std::string_view answer, const std::string& url) {
    // Whitespace before the ribbon's root element is tolerated, unlike in the offline case.
    const std::string_view content = trimSpace(answer);
    if (content.starts_with("<customUI")) {
        return {.valid = true, .status = "有效 (在线, 响应以 '<customUI' 开头)"};
    }
    log::printf("检查 /redirect/runParams 响应 (URL: %s): 期望 '<customUI' 开头，实际响应: %s", url.c_str(),
                std::string(answer).c_str());
    return {false,
            "无效 (在线, 期望 '<customUI' 开头, 实际响应前缀: " + firstN(content, shownAnswerBytes) + "...)"};
}

}  // namespace

Result<std::string> getServerVersion(http::HttpClient& client, const std::string& serverId) {
    auto answer = sendWpsPostRequest(client, "/version", serverIdBody(serverId));
    if (!answer) {
        return fail("获取版本 POST 请求失败", answer.error());
    }
    return answer;
}

Result<std::vector<AddonInfo>> getPublishedList(http::HttpClient& client, const std::string& serverId) {
    auto answer = sendWpsPostRequest(client, "/publishlist", serverIdBody(serverId));
    if (!answer) {
        return std::unexpected(answer.error());
    }
    auto list = json::decode<std::vector<AddonInfo>>(*answer);
    if (list) {
        return list;
    }
    log::printf("警告: 解析 /publishlist 响应为 JSON 失败: %s. 原始响应体: %s", list.error().text().c_str(),
                answer->c_str());
    // A blank body isn't valid JSON and so arrives here after the warning; it counts as nothing
    // published. Other undecodable text is an error.
    if (trimSpace(*answer).empty()) {
        log::info().msg("将空的 /publishlist 响应视为空列表。");
        return std::vector<AddonInfo>{};
    }
    return fail("解析插件列表响应失败", list.error());
}

CommandData commandFor(const consts::AddonInfo& addon, const std::string& command) {
    // The fields left empty are omitted from the JSON, so this record encodes as
    // {"cmd":"disableall"}.
    if (command == "disableall") {
        return {.Cmd = command};
    }
    return {
        .Cmd = command,
        .Name = addon.Name,
        .URL = addon.URL,
        .AddonType = addon.AddonType,
        .Online = addon.Online,
        .Version = addon.Version,
        .CustomDomain = addon.CustomDomain,
    };
}

Result<std::string> deployAddon(http::HttpClient& client, const consts::AddonInfo& addon,
                                const std::string& command, const std::string& serverId) {
    return sendWpsPostRequest(client, "/deployaddons/runParams",
                              formatSendData(commandFor(addon, command), serverId));
}

std::string checkUrlFor(const consts::AddonInfo& addon) {
    std::string url = addon.URL;
    // An add-in whose Online isn't exactly "true" keeps its URL, as does one that already names
    // the document.
    if (addon.Online != "true" || url.ends_with("ribbon.xml")) {
        return url;
    }
    // Avoids a double slash: ".../addon/" and ".../addon" both become ".../addon/ribbon.xml". At
    // most one slash is removed.
    if (url.ends_with('/')) {
        url.pop_back();
    }
    return url + "/ribbon.xml";
}

PluginCheck checkPlugin(http::HttpClient& client, const consts::AddonInfo& addon,
                        const std::string& serverId) {
    const std::string url = checkUrlFor(addon);
    // The address travels inside the message: the POST itself goes to the relay, which performs
    // this GET.
    const RedirectData inner{.Method = "get", .URL = url, .Data = ""};
    auto answer = sendWpsPostRequest(client, "/redirect/runParams", formatSendData(inner, serverId));
    if (!answer) {
        return {"请求检查失败: " + answer.error().text() + " (URL: " + url + ")",
                std::unexpected(answer.error())};
    }
    // Only the exact text "false" is judged as a package; other values are judged as a ribbon
    // document.
    const Judgement judged = addon.Online == "false" ? judgeOffline(*answer) : judgeOnline(*answer, url);
    if (judged.valid) {
        return {.status = judged.status, .outcome = {}};
    }
    return {.status = judged.status + " (URL: " + url + ")", .outcome = {}};
}

}  // namespace qorvel::wps
