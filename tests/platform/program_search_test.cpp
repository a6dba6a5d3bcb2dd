#include "platform/win32/program_search.h"

#include <gtest/gtest.h>

#include "platform/win32/wide.h"
#include "platform/win32_fixtures.h"

namespace qorvel::win32 {
namespace {

class ProgramSearch : public ::testing::Test {
protected:
    std::wstring folder(const char* name) const { return (temp_.path() / name).wstring(); }
    std::wstring file(const char* relative) const { return temp_.write(relative).wstring(); }

    testing::TempFolder temp_;
};

// A bare name is a program of the system folder, PowerShell in its own folder below it.
TEST_F(ProgramSearch, BareNamesAreProgramsOfTheSystemFolder) {
    const auto net = file("sys/net.exe");
    const auto powerShell = file("sys/WindowsPowerShell/v1.0/powershell.exe");
    file("sys/powershell.exe");  // not where the system keeps it
    file("sys/tool.bat");
    const auto system = folder("sys");

    struct Case {
        const wchar_t* name;
        std::wstring found;  // empty: not found
    };
    const Case cases[] = {
        {L"net", net},
        {L"NET", net},
        {L"net.exe", net},
        {L"powershell", powerShell},
        {L"PowerShell.EXE", powerShell},
        {L"tool", L""},  // programs only: no batch file by PATHEXT
        {L"runas", L""},
        {L"", L""},
    };
    for (const auto& c : cases) {
        const auto found = findProgram(c.name, system, L".BAT;.EXE");
        if (c.found.empty()) {
            ASSERT_FALSE(found) << toUtf8(c.name) << ": " << toUtf8(*found);
            EXPECT_TRUE(found.error().is(ErrorCode::notFound)) << toUtf8(c.name);
            continue;
        }
        ASSERT_TRUE(found) << toUtf8(c.name) << ": " << found.error().text();
        EXPECT_TRUE(std::filesystem::equivalent(*found, c.found)) << toUtf8(c.name) << ": " << toUtf8(*found);
    }
}

// A folder on PATH that a standard user can write, or the current directory, never provides a system
// tool: otherwise a planted net.exe would run elevated once the user accepts the consent prompt.
TEST_F(ProgramSearch, NeitherPathNorTheCurrentDirectoryIsSearched) {
    file("planted/cmd.exe");
    file("planted/qorvel-planted.exe");
    file("cwd/qorvel-planted.exe");
    const testing::ScopedEnvironmentVariable path(L"PATH", folder("planted"));
    const testing::ScopedCurrentDirectory inside(temp_.path() / "cwd");

    EXPECT_TRUE(findProgram(L"qorvel-planted").error().is(ErrorCode::notFound));
    const auto cmd = findProgram(L"cmd");
    ASSERT_TRUE(cmd) << cmd.error().text();
    std::wstring system(MAX_PATH, L'\0');
    system.resize(GetSystemDirectoryW(system.data(), MAX_PATH));
    EXPECT_TRUE(std::filesystem::equivalent(*cmd, std::filesystem::path(system) / "cmd.exe")) << toUtf8(*cmd);
    EXPECT_TRUE(findProgram(L"qorvel-planted", L"", L"").error().is(ErrorCode::notFound));
}

TEST_F(ProgramSearch, AbsolutePathsTakeTheirExtensionOrPathext) {
    const auto exe = file("bin/tool.exe");
    const auto bat = file("bin/tool.bat");
    file("bin/folder.exe/placeholder");  // a folder named like a program
    struct Case {
        const char* name;
        std::wstring path;
        std::wstring extensions;
        std::wstring found;
    };
    const Case cases[] = {
        {"default order", folder("bin") + L"\\tool", L"", exe},
        {"PATHEXT order", folder("bin") + L"\\tool", L".BAT;.EXE", bat},
        {"own extension", folder("bin") + L"\\tool.bat", L"", bat},
    };
    for (const auto& c : cases) {
        const auto found = findProgram(c.path, L"", c.extensions);
        ASSERT_TRUE(found) << c.name << ": " << found.error().text();
        EXPECT_TRUE(std::filesystem::equivalent(*found, c.found)) << c.name << ": " << toUtf8(*found);
    }
    EXPECT_TRUE(findProgram(folder("bin") + L"\\folder", L"", L"").error().is(ErrorCode::notFound));
}

TEST_F(ProgramSearch, PathsMustBeAbsolute) {
    file("bin/tool.exe");
    const auto relative = findProgram(L"bin\\tool", folder(""), L"");
    ASSERT_FALSE(relative);
    EXPECT_FALSE(relative.error().is(ErrorCode::notFound));
}

}  // namespace
}  // namespace qorvel::win32
