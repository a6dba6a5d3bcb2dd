// Shows the progress window in one of a few states, for screenshots and for looking at it by hand:
//   updater_window_driver information|error|progress|restart|update
// "update" runs through a whole update and the window closes itself; the others stay until closed.

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "updater/window/run_gui.h"

namespace {

using namespace std::chrono_literals;
using qorvel::updater::updateMessage;

// A list must not be empty, since `main` looks at its last message to decide whether to close the
// channel. Progress may fall back, as from 0.2 to 0.0 when the download starts, and a message with
// progress alone keeps the text before it.
const std::map<std::string_view, std::vector<updateMessage>> scenarios{
    {"information", {{.status = "正在检查更新...", .progress = 0.0F}, {.infoMsg = "当前已是最新版本。"}}},
    {"error",
     {{.status = "正在检查更新...", .progress = 0.0F},
      {.status = "发现新版本 1.2.0, 准备更新...", .progress = 0.05F},
      {.status = "正在下载更新...", .progress = 0.0F},
      {.status = "正在下载更新... 35%", .progress = 0.35F},
      {.errorMsg = "下载更新失败: 连接被拒绝"}}},
    {"progress",
     {{.status = "正在检查更新...", .progress = 0.0F},
      {.status = "正在下载更新...", .progress = 0.0F},
      {.status = "正在下载更新... 62%", .progress = 0.62F}}},
    // A text longer than one line.
    {"restart",
     {{.status = "正在启动应用程序...", .progress = 0.95F},
      {.errorMsg =
           "新版本启动失败，已恢复旧版本: 启动程序 C:\\Program Files\\qorvel\\app_7.exe 失败: 不是有效的 "
           "Win32 应用程序。 (193)"}}},
    {"update",
     {{.status = "正在检查更新...", .progress = 0.0F},
      {.status = "发现新版本 1.2.0, 准备更新...", .progress = 0.05F},
      {.status = "准备下载更新...", .progress = 0.2F},
      {.status = "正在下载更新...", .progress = 0.0F},
      {.status = "正在下载更新... 50%", .progress = 0.5F},
      {.progress = 1.0F},
      {.status = "下载完成，准备解压文件...", .progress = 0.6F},
      {.status = "解压完成，正在完成安装...", .progress = 0.9F},
      {.status = "正在启动应用程序...", .progress = 0.95F},
      {.status = "更新完成，程序即将退出...", .progress = 1.0F},
      {.done = true}}},
};

}  // namespace

// Exits with 2 for an unknown scenario, 1 when runGUI fails and 0 otherwise.
int main(int argc, char** argv) {
    const auto scenario = scenarios.find(argc > 1 ? argv[1] : "");
    if (scenario == scenarios.end()) {
        std::fputs("usage: updater_window_driver information|error|progress|restart|update\n", stderr);
        return 2;
    }
    // Declared before `steps`, so it is destroyed after it: the jthread's destructor requests a
    // stop and joins while the channel still exists.
    qorvel::updater::UpdateChannel channel(qorvel::updater::updateChannelCapacity);
    std::jthread steps([&channel, &messages = scenario->second](const std::stop_token& cancelled) {
        for (const auto& message : messages) {
            if (cancelled.stop_requested() || !channel.send(message)) {
                return;
            }
            // Makes each state visible for a moment; the eleven messages of "update" take about
            // 2.2 seconds. A stop is noticed after this pause, before the next send.
            std::this_thread::sleep_for(200ms);
        }
        // The other scenarios leave the channel open. Closing it without `done` would replace the
        // text on show with the notice of an unexpected end.
        if (messages.back().done) {
            channel.close();
        }
    });
    // Blocks until the window is gone. The callback just requests the stop and doesn't wait for
    // the thread.
    const auto status = qorvel::updater::runGUI(channel, [&steps] { steps.request_stop(); }, {});
    if (!status) {
        std::fprintf(stderr, "%s\n", status.error().text().c_str());
        return 1;
    }
    return 0;
}
