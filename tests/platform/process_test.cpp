/*
 * Runs console tools and checks what a run gives back: its status, its exit code and its output.
 * Most runs start a test child that lies beside the test program; its first argument picks what it
 * does, and its output tells the test what reached it. The others run the system's command
 * interpreter, a batch file or something that can't start. Changes to the current directory or
 * PATH are made by scoped objects, declared after the temporary folder so that they end before it
 * does.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/win32/handle.h"
#include "platform/win32/wide.h"
#include "platform/win32_fixtures.h"

namespace qorvel::platform {
namespace {

using namespace std::chrono_literals;

std::string utf8(const std::filesystem::path& path) {
    return win32::toUtf8(path.wstring());
}

std::filesystem::path childPath() {
    std::wstring path(MAX_PATH, L'\0');
    // The returned length cuts off the unused nulls, which would otherwise stay part of the path.
    path.resize(GetModuleFileNameW(nullptr, path.data(), MAX_PATH));
    return std::filesystem::path(path).parent_path() / QORVEL_TEST_CHILD;
}

ConsoleCommand child(std::vector<std::string> args) {
    return ConsoleCommand{.program = utf8(childPath()), .args = std::move(args)};
}

// A NUL ends each argument, the last included, so an empty argument still counts: the text a, NUL,
// NUL gives "a" and "".
std::vector<std::string> splitAtNul(const std::string& output) {
    std::vector<std::string> parts;
    for (std::size_t begin = 0; begin < output.size();) {
        const std::size_t end = output.find('\0', begin);
        parts.push_back(output.substr(begin, end - begin));
        begin = end + 1;
    }
    return parts;
}

TEST(RunConsoleTool, CapturesBothStreamsInOrder) {
    // Three lines on each stream, then exit code 0. The order between the streams would be lost if
    // each had a pipe of its own.
    auto command = child({"interleave", "3", "0"});
    command.timeLimit = 60s;
    const auto result = runConsoleTool(command);
    ASSERT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(result.output, "out1\nerr1\nout2\nerr2\nout3\nerr3\n");
    EXPECT_EQ(result.exitCode, 0u);
}

TEST(RunConsoleTool, NonZeroExitFailsButKeepsTheOutput) {
    const auto result = runConsoleTool(child({"interleave", "1", "7"}));
    ASSERT_FALSE(result.status);
    // The exit code is there although the status failed, so a caller can tell a tool that ended
    // badly from one that never started.
    EXPECT_EQ(result.exitCode, 7u);
    EXPECT_EQ(result.output, "out1\nerr1\n");
    EXPECT_NE(result.status.error().text().find('7'), std::string::npos) << result.status.error().text();
}

TEST(RunConsoleTool, ChattyToolNeverBlocks) {
    // 1,048,576 bytes on each stream, 2,097,152 in all, far more than a pipe holds by default. A
    // run that read only after the tool ended would wait for a tool that is itself stuck writing.
    constexpr int perStream = 1 << 20;
    const auto result = runConsoleTool(child({"flood", std::to_string(perStream)}));
    ASSERT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(result.output.size(), 2u * perStream);
}

TEST(RunConsoleTool, StandardInputIsEmpty) {
    const auto result = runConsoleTool(child({"stdin"}));
    ASSERT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(result.output, "0");
}

TEST(RunConsoleTool, ToolThatCannotStartIsAnError) {
    const testing::TempFolder temp;
    const auto missing = runConsoleTool(ConsoleCommand{.program = "qorvel-no-such-tool"});
    ASSERT_FALSE(missing.status);
    EXPECT_TRUE(missing.status.error().is(ErrorCode::notFound));

    const auto notAProgram = temp.write("broken.exe", "not a program");
    const auto broken = runConsoleTool(ConsoleCommand{.program = utf8(notAProgram)});
    ASSERT_FALSE(broken.status);
    // The file exists but can't be loaded as a program: no process ran, so there is no exit code.
    EXPECT_FALSE(broken.exitCode);
}

TEST(RunConsoleTool, TimeLimitEndsTheTool) {
    const auto started = std::chrono::steady_clock::now();
    auto command = child({"sleep", "60000"});
    command.timeLimit = 500ms;
    const auto result = runConsoleTool(command);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_FALSE(result.status);
    EXPECT_TRUE(result.status.error().is(ErrorCode::timeout)) << result.status.error().text();
    EXPECT_FALSE(result.exitCode);

    const DWORD pid = std::stoul(result.output);
    const win32::UniqueHandle process(OpenProcess(SYNCHRONIZE, FALSE, pid));
    // No handle means that the id is gone. An ended process can still be opened while another
    // handle to it exists, so in that case it must be signalled.
    if (process) {
        EXPECT_EQ(WaitForSingleObject(process.get(), 0), WAIT_OBJECT_0) << "the tool still runs";
    }
}

// A process the tool leaves behind may hold the pipe open for long; the run ends soon after the tool.
TEST(RunConsoleTool, ReturnsWhenTheToolEndsThoughItsChildKeepsThePipe) {
    const auto started = std::chrono::steady_clock::now();
    const auto result = runConsoleTool(child({"orphan", "60000"}));
    EXPECT_LT(std::chrono::steady_clock::now() - started, 20s);
    ASSERT_TRUE(result.status) << result.status.error().text();

    // "orphan " is 7 characters long and the process id follows it. The test needs the id to end
    // that process, which would otherwise outlive it.
    const auto at = result.output.find("orphan ");
    ASSERT_NE(at, std::string::npos) << result.output;
    const win32::UniqueHandle orphan(
        OpenProcess(PROCESS_TERMINATE, FALSE, std::stoul(result.output.substr(at + 7))));
    TerminateProcess(orphan.get(), 0);
}

TEST(RunConsoleTool, ArgumentsReachTheToolUnchanged) {
    const std::vector<std::string> arguments = {
        "",
        "plain",
        "two words",
        "tab\there",
        "say \"hi\"",
        "\"",
        "trailing\\",
        "trailing blank\\",
        "C:\\My Apps\\",
        "back\\\\\"slash",
        "\\\\server\\share",
        "--dir=\"C:\\My Apps\"",
        "共享 文件夹",
    };
    std::vector<std::string> args = {"args"};
    args.insert(args.end(), arguments.begin(), arguments.end());
    const auto result = runConsoleTool(child(args));
    ASSERT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(splitAtNul(result.output), arguments);
}

TEST(RunConsoleTool, ArgumentTextIsPassedAsItIs) {
    auto command = child({});
    // Not quoted again: after its mode the child sees three arguments, and the quotes in the text
    // hold "two three" together.
    command.argumentText = "args one \"two three\" four";
    const auto result = runConsoleTool(command);
    ASSERT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(splitAtNul(result.output), (std::vector<std::string>{"one", "two three", "four"}));

    // Only one of the two forms may be set; with both the run fails.
    command.args = {"args"};
    EXPECT_FALSE(runConsoleTool(command).status);
}

// A bare name runs the system's program, never one of that name on PATH or in the current directory:
// a folder there that a standard user can write would otherwise choose what runs.
TEST(RunConsoleTool, ABareNameRunsTheSystemsProgram) {
    const testing::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "cwd");
    std::filesystem::create_directories(temp.path() / "planted");
    // Both decoys are the test child under the name cmd.exe, so running one would not carry out
    // the echo command.
    std::filesystem::copy_file(childPath(), temp.path() / "cwd" / "cmd.exe");
    std::filesystem::copy_file(childPath(), temp.path() / "planted" / "cmd.exe");
    const testing::ScopedCurrentDirectory inside(temp.path() / "cwd");
    const testing::ScopedEnvironmentVariable path(L"PATH", (temp.path() / "planted").wstring());

    const auto result = runConsoleTool(ConsoleCommand{.program = "cmd", .args = {"/c", "echo", "system"}});
    ASSERT_TRUE(result.status) << result.status.error().text() << "\n" << result.output;
    EXPECT_EQ(result.output, "system\r\n");
}

// The full path stands first on a batch file's command line too, which the command interpreter reads:
// a file of the same name in the current directory does not run.
TEST(RunConsoleTool, ABatchFileRunsByItsPath) {
    const testing::TempFolder temp;
    std::filesystem::create_directories(temp.path() / "cwd");
    const auto script = temp.write("bin/qorvel-script.bat", "@echo script %1\r\n");
    temp.write("cwd/qorvel-script.bat", "@echo decoy\r\n");
    const testing::ScopedCurrentDirectory inside(temp.path() / "cwd");

    const auto batch = runConsoleTool(ConsoleCommand{.program = utf8(script), .args = {"hello"}});
    ASSERT_TRUE(batch.status) << batch.status.error().text();
    EXPECT_EQ(batch.output, "script hello\r\n");
}

// A console tool gets no console window at all, not one hidden by SW_HIDE that Windows Terminal would
// show. Under Wine a console program here has no window either way; on Windows this is CREATE_NO_WINDOW.
TEST(RunConsoleTool, TheToolGetsNoConsoleWindow) {
    const auto result = runConsoleTool(child({"console"}));
    ASSERT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(result.output, "none");
}

// Only the standard handles reach the child, not every inheritable handle of this process.
TEST(RunConsoleTool, ChildInheritsOnlyItsStandardHandles) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    const win32::UniqueHandle event(CreateEventW(&inheritable, TRUE, FALSE, nullptr));
    char value[32];
    // An inherited handle has the same value in the child, so the number is enough to try it
    // there.
    std::snprintf(value, sizeof value, "%llx",
                  static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(event.get())));
    const auto result = runConsoleTool(child({"inherited", value}));
    ASSERT_TRUE(result.status) << result.status.error().text();
    EXPECT_EQ(result.output, "no");
    // Backs up the child's answer, since the same number could belong to some other handle in the
    // child.
    EXPECT_EQ(WaitForSingleObject(event.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "the child set the event";
}

// A tool still running must not hold the folder this process started in: an update or the uninstall
// removes that folder.
TEST(RunConsoleTool, ToolStartsInTheSystemFolder) {
    const testing::TempFolder temp;
    // Moves this process away from the system folder, so that a child which merely inherited the
    // current directory would be noticed.
    const testing::ScopedCurrentDirectory inTemp(temp.path());
    const auto result = runConsoleTool(child({"cwd"}));
    ASSERT_TRUE(result.status) << result.status.error().text();
    wchar_t system[MAX_PATH];
    const UINT length = GetSystemDirectoryW(system, MAX_PATH);
    // Asks whether both name the same folder, as the spelling may differ in letter case.
    EXPECT_TRUE(std::filesystem::equivalent(win32::toWide(result.output), std::wstring(system, length)))
        << result.output;
}

}  // namespace
}  // namespace qorvel::platform
