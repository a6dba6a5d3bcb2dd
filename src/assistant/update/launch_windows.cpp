#include <windows.h>

#include "assistant/update/launch.h"
#include "common/path_text.h"
#include "platform/executable.h"
#include "platform/process.h"

namespace qorvel {
namespace {

Result<std::string> executablePathUtf8() {
    auto path = platform::executablePath();
    if (!path) {
        return std::unexpected(path.error());
    }
    return utf8Text(*path);
}

// Started and left to run: the assistant doesn't watch the updater. It inherits the current directory.
Status startUpdater(const std::string& program, std::span<const std::string> args) {
    auto started =
        platform::startProgram({.program = pathFromUtf8(program), .args = {args.begin(), args.end()}});
    if (!started) {
        return std::unexpected(started.error());
    }
    return {};
}

}  // namespace

std::string CheckUpdate() {
    return checkUpdate({
        .processId = [] { return static_cast<std::uint32_t>(GetCurrentProcessId()); },
        .executablePath = executablePathUtf8,
        .startProgram = startUpdater,
    });
}

}  // namespace qorvel
