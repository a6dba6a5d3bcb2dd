#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>

namespace qorvel::install {

// `--end-running "<install folder>"`: the setup ends the assistants of the folder before it writes there.
struct EndRunningMode {
    std::filesystem::path folder;
};

// `--uninstall-cleanup [--no-prompt]`: the uninstaller removes what this install set up.
struct CleanupMode {
    bool mayPrompt = true;
};

// A command line that asks for a mode the wrong way; the text says how.
struct ModeError {
    std::string text;
};

// std::monostate: the command line asks for no mode, the assistant starts as usual.
using InstallMode = std::variant<std::monostate, EndRunningMode, CleanupMode, ModeError>;

// Reads the arguments after the program name.
[[nodiscard]] InstallMode parseInstallMode(std::span<const std::string> args);

// Runs the mode that the arguments ask for on this computer and gives its exit code; nothing when they ask
// for none. Logging must be set up.
[[nodiscard]] std::optional<int> runInstallMode(std::span<const std::string> args);

// At a normal start: the Apps & features entry of this install shows the running version.
void showVersionInAppsAndFeatures();

}  // namespace qorvel::install
