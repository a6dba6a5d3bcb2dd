#include "platform/process.h"

namespace qorvel::platform {

// Console tools are Windows programs; the portable code is tested with fakes in their place.
RunResult runConsoleTool(const ConsoleCommand& /*command*/) {
    return RunResult{.output = {}, .exitCode = std::nullopt, .status = fail("此平台不支持运行控制台程序")};
}

Result<std::string> systemToolPath(std::string_view /*name*/) {
    return fail("此平台没有 Windows 系统程序");
}

Result<std::unique_ptr<StartedProcess>> startProgram(const ProgramStart& /*start*/) {
    return fail("此平台不支持启动 Windows 程序");
}

}  // namespace qorvel::platform
