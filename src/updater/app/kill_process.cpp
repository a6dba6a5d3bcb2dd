/*
 * Ends a process by running taskkill through the given runner, with progress sent to the window
 * before and after. A failure carries both the runner's error and the tool's own output, made
 * readable first.
 */
#include "updater/app/kill_process.h"

#include <string>

#include "platform/codepage.h"
#include "updater/app/cancellation.h"

namespace qorvel::updater {
namespace {

// taskkill writes in the console's code page; its text goes as it came when that can't be read.
std::string readableOutput(const std::string& output) {
    auto converted = platform::GBKToUTF8(output);
    return converted ? *converted : output;
}

}  // namespace

Status killProcess(const std::stop_token& ctx, UpdateChannel& updateChan, std::int64_t pid,
                   const ToolRunner& runTool) {
    if (pid <= 0) {
        return fail("无效的进程 PID: " + std::to_string(pid));
    }
    updateChan.send({.status = "更新中..."});
    updateChan.send({.progress = 0.1F});
    // The last point at which a cancellation counts: the runner isn't given the token, so once
    // taskkill starts its result decides.
    if (ctx.stop_requested()) {
        return fail("结束进程操作被取消", cancellationError());
    }
    const auto result = runTool({.program = "taskkill", .args = {"/F", "/PID", std::to_string(pid)}});
    if (!result.status) {
        return fail("taskkill 执行失败: " + result.status.error().text() +
                    ", 输出: " + readableOutput(result.output));
    }
    updateChan.send({.status = "更新中...", .progress = 0.2F});
    return {};
}

}  // namespace qorvel::updater
