#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "common/error.h"
#include "platform/process.h"
#include "updater/messages/update_message.h"

namespace qorvel::updater {

using ToolRunner = std::function<platform::RunResult(const platform::ConsoleCommand&)>;

// Ends the assistant by process id with `taskkill /F /PID pid` (not its children: the updater is one),
// reporting to the window as it goes. It returns once the end has begun; the caller, who holds the
// process, waits for it to be gone.
[[nodiscard]] Status killProcess(const std::stop_token& ctx, UpdateChannel& updateChan, std::int64_t pid,
                                 const ToolRunner& runTool = platform::runConsoleTool);

}  // namespace qorvel::updater
