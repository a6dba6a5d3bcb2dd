// The command lines of the setup's and the uninstaller's modes, and the path comparisons they rest on.
#include "assistant/install/modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assistant/install/paths.h"

namespace qorvel::install {
namespace {

// Turns a mode into a short text, so that the different types of the variant can stand in one
// table and a failed case prints readably. What is none of the three named types counts as the
// normal start of the assistant.
std::string describe(const InstallMode& mode) {
    if (const auto* ending = std::get_if<EndRunningMode>(&mode)) {
        return "end " + ending->folder.string();
    }
    if (const auto* cleanup = std::get_if<CleanupMode>(&mode)) {
        return cleanup->mayPrompt ? "cleanup" : "cleanup silent";
    }
    if (std::holds_alternative<ModeError>(mode)) {
        return "error";
    }
    return "assistant";
}

TEST(InstallMode, CommandLines) {
    // A mode is recognised by the first argument alone: --no-prompt in front gives a normal start,
    // as does an unknown option. Once a mode is recognised, its remaining arguments have to fit
    // exactly; a missing, empty or extra one is an error and doesn't start the assistant.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{}, "assistant"},
        {{"--something-else"}, "assistant"},
        {{"--end-running", "C:/Program Files/qorvel"}, "end C:/Program Files/qorvel"},
        {{"--end-running"}, "error"},
        {{"--end-running", ""}, "error"},
        {{"--end-running", "C:/a", "C:/b"}, "error"},
        {{"--uninstall-cleanup"}, "cleanup"},
        {{"--uninstall-cleanup", "--no-prompt"}, "cleanup silent"},
        {{"--uninstall-cleanup", "--quiet"}, "error"},
        {{"--no-prompt", "--uninstall-cleanup"}, "assistant"},
    };
    for (const auto& [args, expected] : cases) {
        // The first argument labels a failure; the check for empty is needed because front() on an
        // empty vector is undefined.
        EXPECT_EQ(describe(parseInstallMode(args)), expected) << (args.empty() ? "" : args.front());
    }
}

TEST(InstallPaths, ProgramOfACommand) {
    // A quoted program ends at the closing quote, or at the end of the text if there is none, and
    // the arguments after it are dropped. Without quotes, spaces at the end are cut off.
    EXPECT_EQ(programOfCommand(R"("C:\Program Files\app.exe" --hidden)"), R"(C:\Program Files\app.exe)");
    EXPECT_EQ(programOfCommand(R"(  "C:\app.exe")"), R"(C:\app.exe)");
    EXPECT_EQ(programOfCommand(R"("C:\unclosed)"), R"(C:\unclosed)");
    EXPECT_EQ(programOfCommand("C:\\app.exe  "), R"(C:\app.exe)");
    EXPECT_EQ(programOfCommand("   "), "");
}

TEST(InstallPaths, WindowsPathsCompareLikeWindows) {
    EXPECT_TRUE(sameWindowsPath(R"(C:\Users\A\App\)", "c:/users/a/app"));
    // A common beginning is not enough, neither within a name (App and App2) nor at a folder
    // boundary (A and A\App).
    EXPECT_FALSE(sameWindowsPath(R"(C:\Users\A\App)", R"(C:\Users\A\App2)"));
    EXPECT_FALSE(sameWindowsPath(R"(C:\Users\A)", R"(C:\Users\A\App)"));
    EXPECT_TRUE(sameWindowsPath("C:\\用户\\张伟", "c:\\用户\\张伟\\"));
}

}  // namespace
}  // namespace qorvel::install
