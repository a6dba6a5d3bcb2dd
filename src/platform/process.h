#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"

namespace qorvel::platform {

// The creation flag that keeps a console program from getting a console window. Every console tool
// gets it: a window hidden only by SW_HIDE still flashes where Windows Terminal is the default terminal.
inline constexpr std::uint32_t createNoWindow = 0x08000000;

// A Windows console tool to run without a console window and with the null device as standard input. It
// runs in a job that ends it when this process ends.
struct ConsoleCommand {
    // A bare name (`net`, `taskkill`, `powershell`) is a program of the system folder, never looked up on
    // PATH, in the current directory or in the program's folder; or an absolute path.
    std::string program{};
    // The arguments after the program name, quoted for the C run-time's argument parser.
    std::vector<std::string> args{};
    // For tools that read their command line by rules of their own (`net share name="path"`): the text
    // after the program name, used as it is. `args` must then be empty.
    std::optional<std::string> argumentText{};
    // The tool is ended when it runs longer; without a limit it may run for as long as it likes.
    std::optional<std::chrono::milliseconds> timeLimit{};
    // Creation flags besides `createNoWindow`, which is always given; none by default.
    std::uint32_t creationFlags = 0;
    // Empty: the system folder, so that a tool still running never holds the folder this process was
    // started in (an install folder that an update or the uninstall removes).
    std::string workingDirectory{};
};

struct RunResult {
    // Standard output and standard error together, in the order in which the tool wrote them.
    std::string output{};
    // Set when the tool ended by itself.
    std::optional<std::uint32_t> exitCode{};
    // Fails when the tool could not be started, ran out of time (ErrorCode::timeout; it has been ended)
    // or ended with a non-zero exit code. The output is kept in every case.
    Status status{};
};

// The full path of a system program named as ConsoleCommand::program names it, for a command line that
// another program runs (an elevated one, for instance), which would otherwise look the name up on PATH.
[[nodiscard]] Result<std::string> systemToolPath(std::string_view name);

// Runs the tool, capturing its output, and waits for it to end.
[[nodiscard]] RunResult runConsoleTool(const ConsoleCommand& command);

// A program that runs on its own; the object only watches it, and dropping it leaves the program running.
class StartedProcess {
public:
    virtual ~StartedProcess() = default;
    // The exit code when the program ends within `limit`; nothing when it still runs then, or as soon as
    // `cancellation` fires.
    [[nodiscard]] virtual Result<std::optional<std::uint32_t>> waitForExit(std::chrono::milliseconds limit,
                                                                           std::stop_token cancellation) = 0;
    // Ends the program at once and waits until it is gone, so that its files can be moved.
    [[nodiscard]] virtual Status end() = 0;
};

// A program started directly, without the command interpreter, so no character of its path or arguments
// is re-read as a command. It starts in `workingDirectory` with its standard streams on the null device,
// detached from this process (and from its job where the job allows it), so it outlives it.
struct ProgramStart {
    std::filesystem::path program{};  // absolute; also the application name
    std::vector<std::string> args{};  // after the program name, quoted for the C run-time's parser
    std::filesystem::path workingDirectory{};
};

[[nodiscard]] Result<std::unique_ptr<StartedProcess>> startProgram(const ProgramStart& start);

// "程序以退出码 N 结束": small codes in decimal (the program's own), large ones (system status codes) in hex.
[[nodiscard]] std::string exitCodeText(std::uint32_t exitCode);

}  // namespace qorvel::platform
