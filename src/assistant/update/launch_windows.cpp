#include <windows.h>

#include "assistant/update/launch.h"
#include "platform/executable.h"
#include "platform/process.h"

namespace qorvel {
namespace {

Result<std::string> executablePathUtf8() {
    auto path = platform::executablePath();
    if (!path) {
        return std::unexpected(path.error());
    }
    const std::u8string text = path->u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

std::string CheckUpdate() {
    return checkUpdate({
        .processId = [] { return static_cast<std::uint32_t>(GetCurrentProcessId()); },
        .executablePath = executablePathUtf8,
        .startProgram = platform::startProgram,
    });
}

}  // namespace qorvel
