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

TEST_F(ProgramSearch, FoldersComeFirstThenExtensions) {
    const auto firstExe = file("first/tool.exe");
    const auto firstBat = file("first/tool.bat");
    const auto secondExe = file("second/tool.exe");
    const auto batOnlyBat = file("batonly/tool.bat");
    const auto first = folder("first");
    const auto second = folder("second");
    const auto batOnly = folder("batonly");

    struct Case {
        const char* name;
        std::wstring path;
        std::wstring extensions;
        std::wstring found;
    };
    const Case cases[] = {
        {"first folder wins", first + L";" + second, L"", firstExe},
        {"folder order is PATH order", second + L";" + first, L"", secondExe},
        {"an earlier folder's .bat beats a later .exe", batOnly + L";" + second, L"", batOnlyBat},
        {"PATHEXT order within a folder", first, L".BAT;.EXE", firstBat},
        {"quoted and empty entries", L";;\"" + first + L"\";", L"", firstExe},
    };
    for (const auto& c : cases) {
        const auto found = findProgram(L"tool", c.path, c.extensions);
        ASSERT_TRUE(found) << c.name << ": " << found.error().text();
        EXPECT_TRUE(std::filesystem::equivalent(*found, c.found)) << c.name << ": " << toUtf8(*found);
    }
}

TEST_F(ProgramSearch, NameWithExtensionIsTriedAsItIs) {
    const auto script = file("bin/tool.bat");
    const auto found = findProgram(L"tool.bat", folder("bin"), L"");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_TRUE(std::filesystem::equivalent(*found, script));

    file("bin/plain");  // no extension: not a program without PATHEXT's help
    EXPECT_TRUE(findProgram(L"plain", folder("bin"), L"").error().is(ErrorCode::notFound));
}

TEST_F(ProgramSearch, NeverLooksInTheCurrentDirectory) {
    file("cwd/tool.exe");
    const auto real = file("bin/tool.exe");
    file("bin/folder.exe/placeholder");  // a folder named like a program
    const testing::ScopedCurrentDirectory inside(temp_.path() / "cwd");

    EXPECT_TRUE(findProgram(L"tool", L"", L"").error().is(ErrorCode::notFound));
    EXPECT_TRUE(findProgram(L"tool", L".;cwd", L"").error().is(ErrorCode::notFound));
    const auto found = findProgram(L"tool", L".;" + folder("bin"), L"");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_TRUE(std::filesystem::equivalent(*found, real));
    EXPECT_TRUE(findProgram(L"folder", folder("bin"), L"").error().is(ErrorCode::notFound));
}

TEST_F(ProgramSearch, PathsMustBeAbsolute) {
    const auto real = file("bin/tool.exe");
    const auto found = findProgram(folder("bin") + L"\\tool", L"", L"");
    ASSERT_TRUE(found) << found.error().text();
    EXPECT_TRUE(std::filesystem::equivalent(*found, real));

    const auto relative = findProgram(L"bin\\tool", folder(""), L"");
    ASSERT_FALSE(relative);
    EXPECT_FALSE(relative.error().is(ErrorCode::notFound));
}

}  // namespace
}  // namespace qorvel::win32
