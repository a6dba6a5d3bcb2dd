/*
 * Runs the WPS add-in deployment against the local relay, step by step on the calling thread.
 * installPlugins prepares the server id, starts the relay, waits, creates one HTTP client and asks
 * for the version; a failed start, client or version request ends the run. Listing the published
 * add-ins, enabling the first one and checking all of them follow, and failures there are only
 * reported. InstallWPSPlugin supplies the real system functions for these steps.
 */
#include "assistant/wps/install.h"

#include <chrono>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include "assistant/consts/plus_list.h"
#include "assistant/wps/launch.h"
#include "assistant/wps/operations.h"
#include "assistant/wps/os.h"
#include "assistant/wps/print.h"
#include "assistant/wps/server_id.h"
#include "assistant/wps/text.h"
#include "common/error.h"
#include "log/log.h"
#include "platform/http/http_client.h"
#include "platform/random.h"

namespace qorvel {
namespace wps {
namespace {

// Time for the relay to come up after its launch URL was opened.
constexpr std::chrono::seconds relayStartWait{3};

void showPublishedList(http::HttpClient& client) {
    print("--- 2. 获取当前已安装/启用的加载项列表 (使用 POST) ---\n");
    auto list = getPublishedList(client, globalServerID);
    if (!list) {
        log::printf("获取已发布列表时出错: %s\n", list.error().text().c_str());
    }
    // A failed request has been logged above and then shares the message for an empty list.
    // Testing !list first keeps an error from being dereferenced.
    if (!list || list->empty()) {
        print("当前没有已启用的加载项。\n");
        return;
    }
    print("当前启用的加载项:\n");
    for (const AddonInfo& addon : *list) {
        print("  - 名称: %s, 类型: %s, Online: %s, URL: %s\n", addon.Name.c_str(), addon.AddonType.c_str(),
              addon.Online.c_str(), addon.URL.c_str());
    }
}

// Only the first entry is enabled, whatever the list's length; an empty list leaves just the
// heading. The relay's answer is printed as it came, without judging whether it reports success.
void enableFirstAddon(http::HttpClient& client, std::span<const consts::AddonInfo> addons) {
    print("--- 3. 示例：尝试启用/安装第一个示例加载项 (使用 POST) ---\n");
    if (addons.empty()) {
        return;
    }
    const consts::AddonInfo& addon = addons.front();
    print("正在尝试启用: Name=%s, Type=%s, Online=%s, URL=%s\n", addon.Name.c_str(), addon.AddonType.c_str(),
          addon.Online.c_str(), addon.URL.c_str());
    auto answer = deployAddon(client, addon, "enable", globalServerID);
    if (!answer) {
        log::printf("启用应用 %s 时出错: %s\n", addon.Name.c_str(), answer.error().text().c_str());
        return;
    }
    print("启用应用 %s 的结果: '%s'\n", addon.Name.c_str(), answer->c_str());
}

void checkAddons(http::HttpClient& client, std::span<const consts::AddonInfo> addons) {
    print("--- 4. 示例：检查所有示例加载项的 URL 状态 (使用 POST) ---\n");
    for (const consts::AddonInfo& addon : addons) {
        print("正在检查插件: %s (%s, Online: %s)\n", addon.Name.c_str(), addon.URL.c_str(),
              addon.Online.c_str());
        const PluginCheck checked = checkPlugin(client, addon, globalServerID);
        // The outcome tells only whether the request got through; an add-in judged invalid has no
        // error here and prints through the other branch.
        if (!checked.outcome) {
            print("  检查时发生错误: %s\n", checked.status.c_str());
        } else {
            print("  状态: %s\n", checked.status.c_str());
        }
    }
}

}  // namespace

Status installPlugins(const Installation& installation) {
    log::info().msg("启动 WPS 应用管理器...");
    // Comes before the relay start, because globalServerID goes into the launch URL and into each
    // later request.
    initServerID(installation.serverIdFile, installation.random);

    if (auto started = installation.startRelay(globalServerID); !started) {
        log::info().msgf("警告: 尝试通过系统命令触发 WPS 失败: %s", started.error().text().c_str());
        log::info().msg("请确保 WPS Office 及其后台服务已手动启动。");
        return started;
    }
    print("等待 3 秒让 WPS 服务准备就绪...\n");
    // Opening the URL doesn't wait for the relay, so requests sent at once could be refused. The
    // duration comes from the installation, so another caller can pass a shorter one.
    std::this_thread::sleep_for(installation.relayStartWait);

    auto client = installation.makeClient();
    if (!client) {
        return std::unexpected(client.error());
    }
    print("--- 1. 获取 WPS 服务版本 (使用 POST) ---\n");
    // The client is a Result around a unique_ptr, hence the two dereferences.
    auto version = getServerVersion(**client, globalServerID);
    if (!version) {
        // A slow or absent relay concerns this optional step only: the rest of the assistant goes on.
        log::error()
            .err(version.error())
            .msgf("错误: 无法获取服务器版本: %s", version.error().text().c_str());
        return std::unexpected(version.error());
    }
    print("WPS 服务版本: %s\n\n", std::string(trimSpace(*version)).c_str());

    // These three return nothing, so from here on the result is success whatever they report.
    showPublishedList(**client);
    enableFirstAddon(**client, installation.addons);
    checkAddons(**client, installation.addons);
    return {};
}

}  // namespace wps

Status InstallWPSPlugin() {
    return wps::installPlugins({
        .serverIdFile = wps::serverIdFileName,
        .random = platform::secureRandom,
        .startRelay =
            [](const std::string& serverId) {
                return wps::triggerWpsRegistration(serverId, wps::os::shellOpen, [] {
                    // Runs only when the shell reports no associated program, so the normal path
                    // doesn't search for the WPS program.
                    return wps::findWPSInstallPath(wps::os::wpsLookup());
                });
            },
        .relayStartWait = wps::relayStartWait,
        .makeClient = wps::os::makeRelayHttpClient,
        .addons = consts::PlusList(),
    });
}

}  // namespace qorvel
