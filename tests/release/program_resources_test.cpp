// The resources both programs carry, read back from the built files: the version resource as Explorer's
// Details page and inventory tools read it (the build's version and the names from the build settings,
// in the Chinese (PRC) Unicode block), and the application manifest that Windows reads at start.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <filesystem>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "platform/win32/wide.h"
#include "support/build_output.h"

namespace qorvel::testing {
namespace {

// Holds a copy of a program's version resource and looks values up in it. The pointers that
// value() and fixed() return lead into `data_`, so they must not outlive the object.
class VersionResource {
public:
    explicit VersionResource(const std::filesystem::path& program) {
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
        data_.resize(size);
        if (size == 0 || !GetFileVersionInfoW(program.c_str(), 0, size, data_.data())) {
            // An unreadable resource leaves the buffer empty, which is how found() and every
            // lookup recognise failure.
            data_.clear();
        }
    }

    [[nodiscard]] bool found() const { return !data_.empty(); }

    // The path `\` names the root block, the fixed numeric part of the resource.
    [[nodiscard]] const VS_FIXEDFILEINFO* fixed() const {
        return static_cast<const VS_FIXEDFILEINFO*>(value(L"\\", sizeof(VS_FIXEDFILEINFO)));
    }

    // The first language and code page pair.
    [[nodiscard]] std::pair<WORD, WORD> translation() const {
        // Each entry is two WORDs, the language and then the code page. A missing entry comes back
        // as {0, 0}, which matches no expected pair.
        const auto* pair = static_cast<const WORD*>(value(L"\\VarFileInfo\\Translation", 2 * sizeof(WORD)));
        return pair == nullptr ? std::pair<WORD, WORD>{} : std::pair{pair[0], pair[1]};
    }

    [[nodiscard]] std::string text(const std::wstring& name) const {
        const auto* chars = static_cast<const wchar_t*>(value(L"\\StringFileInfo\\080404b0\\" + name, 0));
        return chars == nullptr ? "<none>" : win32::toUtf8(chars);
    }

private:
    // Returns null when there is no resource, no such entry, or fewer than `leastSize` units. The
    // size check lets callers cast the result to a structure; text() passes 0, since a string has
    // no fixed length.
    [[nodiscard]] const void* value(const std::wstring& path, UINT leastSize) const {
        void* found = nullptr;
        UINT size = 0;
        if (data_.empty() || !VerQueryValueW(data_.data(), path.c_str(), &found, &size) || size < leastSize) {
            return nullptr;
        }
        return found;
    }

    std::vector<char> data_;
};

// The embedded application manifest, or "<none>".
std::string manifestOf(const std::filesystem::path& program) {
    // Loaded as data, the program is mapped without running its code or loading the DLLs it
    // imports.
    HMODULE module =
        LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    if (module == nullptr) {
        return "<none>";
    }
    std::string manifest = "<none>";
    if (HRSRC found = FindResourceW(module, CREATEPROCESS_MANIFEST_RESOURCE_ID, RT_MANIFEST);
        found != nullptr) {
        const auto* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        // Copied before FreeLibrary, since the bytes lie in the mapped file. The size is passed
        // because a resource has no terminator.
        manifest.assign(bytes, SizeofResource(module, found));
    }
    FreeLibrary(module);
    return manifest;
}

// The expected values for one program. `name` also becomes part of the test's name, so it may hold
// only letters, digits and underscores.
struct Program {
    const char* name;
    const char* path;
    const char* description;
    const char* originalFilename;
};

// "v1.2.3" as its three numbers; the build's version has no fourth.
struct Numbers {
    unsigned major = 0, minor = 0, patch = 0;
};

// sscanf returns how many numbers it read: "v1.2" gives 2 and fails the check. That failure does
// not stop the test, and the numbers not read stay 0.
Numbers buildVersion() {
    Numbers n;
    EXPECT_EQ(std::sscanf(QORVEL_APP_VERSION, "v%u.%u.%u", &n.major, &n.minor, &n.patch), 3)
        << QORVEL_APP_VERSION;
    return n;
}

// GoogleTest finds this by argument-dependent lookup and prints the name in failures instead of
// the structure's raw bytes.
void PrintTo(const Program& program, std::ostream* out) {
    *out << program.name;
}

class ProgramResourcesTest : public ::testing::TestWithParam<Program> {};

TEST_P(ProgramResourcesTest, CarriesTheBuildsVersionAndNames) {
    const Program& program = GetParam();
    const VersionResource resource(buildOutput(program.path));
    ASSERT_TRUE(resource.found()) << program.path;

    const Numbers version = buildVersion();
    const VS_FIXEDFILEINFO* fixed = resource.fixed();
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
    // MAKELONG takes the low word first. For v1.2.3 the upper half is 0x00010002, major above
    // minor, and the lower half is 0x00030000, patch above a zero fourth number.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(version.minor, version.major));
    EXPECT_EQ(fixed->dwFileVersionLS, MAKELONG(0, version.patch));
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    EXPECT_EQ(resource.translation(), (std::pair<WORD, WORD>{0x0804, 1200}));
    const std::string numbers = std::to_string(version.major) + "." + std::to_string(version.minor) + "." +
                                std::to_string(version.patch);
    EXPECT_EQ(resource.text(L"FileVersion"), numbers + ".0");
    EXPECT_EQ(resource.text(L"ProductVersion"), numbers);
    EXPECT_EQ(resource.text(L"FileDescription"), program.description);
    EXPECT_EQ(resource.text(L"OriginalFilename"), program.originalFilename);
    EXPECT_EQ(resource.text(L"ProductName"), QORVEL_PRODUCT_NAME);
    EXPECT_EQ(resource.text(L"CompanyName"), QORVEL_COMPANY_NAME);
    EXPECT_EQ(resource.text(L"LegalCopyright"), QORVEL_LEGAL_COPYRIGHT);
}

// Run as the user who starts it, aware of each monitor's DPI, declared for Windows 10 and 11.
TEST_P(ProgramResourcesTest, HasTheApplicationManifest) {
    const std::string manifest = manifestOf(buildOutput(GetParam().path));
    EXPECT_THAT(manifest, ::testing::HasSubstr(R"(requestedExecutionLevel level="asInvoker")"));
    EXPECT_THAT(manifest, ::testing::HasSubstr(">PerMonitorV2</dpiAwareness>"));
    EXPECT_THAT(manifest,
                ::testing::HasSubstr(R"(<supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/>)"));
}

// The last argument names the instances, so failures read `Assistant` or `Updater` instead of an
// index.
INSTANTIATE_TEST_SUITE_P(
    BothPrograms, ProgramResourcesTest,
    ::testing::Values(Program{"Assistant", QORVEL_ASSISTANT_EXE, QORVEL_ASSISTANT_DESCRIPTION,
                              "qorvel-office-app.exe"},
                      Program{"Updater", QORVEL_UPDATER_EXE, QORVEL_UPDATER_DESCRIPTION, "updater.exe"}),
    [](const ::testing::TestParamInfo<Program>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace qorvel::testing
