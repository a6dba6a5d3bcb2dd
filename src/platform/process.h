#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace qorvel::platform {

// The creation flag that keeps a console program from getting a console window.
inline constexpr std::uint32_t createNoWindow = 0x08000000;

// A Windows console tool to run with a hidden window and the null device as standard input.
struct ConsoleCommand {
    // A name looked up in the folders of PATH with the extensions of PATHEXT, never in the current
    // directory or the program's folder; or an absolute path.
    std::string program{};
    // The arguments after the program name, quoted for the C run-time's argument parser.
    std::vector<std::string> args{};
    // For tools that read their command line by rules of their own (`net share name="path"`): the text
    // after the program name, used as it is. `args` must then be empty.
    std::optional<std::string> argumentText{};
    // The tool is ended when it runs longer; without a limit it may run for as long as it likes.
    std::optional<std::chrono::milliseconds> timeLimit{};
    // Creation flags, none by default; for instance `createNoWindow`.
    std::uint32_t creationFlags = 0;
    // Empty: the tool starts in the current directory.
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

// Runs the tool, capturing its output, and waits for it to end.
[[nodiscard]] RunResult runConsoleTool(const ConsoleCommand& command);

// Starts the tool without waiting for it: its standard input, output and error are the null device and
// nothing is captured. `timeLimit` does not apply.
[[nodiscard]] Status startDetached(const ConsoleCommand& command);

// Starts a windowed program without waiting for it. `programPath` must be absolute: it is the application
// name as it is (never searched for) and stands first on the command line, before `args`, which are
// quoted for the C run-time's argument parser. No command interpreter reads the line. The program inherits
// the current directory, its standard input, output and error are the null device, and it shows its
// windows as it likes.
[[nodiscard]] Status startProgram(const std::string& programPath, std::span<const std::string> args);

}  // namespace qorvel::platform
