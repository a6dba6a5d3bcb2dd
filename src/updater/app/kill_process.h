#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

#include "common/error.h"
#include "platform/process.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

using ToolRunner = std::function<platform::RunResult(const platform::ConsoleCommand&)>;

// How long the system gets after taskkill to let go of the ended program's files.
inline constexpr std::chrono::milliseconds settleAfterKill{500};

// Ends the assistant by process id with `taskkill /F /PID pid` (not its children: the updater is one),
// reporting to the window as it goes.
[[nodiscard]] Status killProcess(std::stop_token ctx, UpdateChannel& updateChan, std::int64_t pid,
                                 const ToolRunner& runTool = platform::runConsoleTool,
                                 std::chrono::milliseconds settle = settleAfterKill);

}  // namespace qorvel::updater
