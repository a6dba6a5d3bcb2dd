// The trusted-catalog entries in the registry, read back through the registry's own functions.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <regex>
#include <string>

#include "assistant/office/trusted_catalog.h"
#include "fakes/log/log_recorder.h"
#include "office/support/registry_readback.h"

namespace qorvel {
namespace {

using testing::catalogKey;
using testing::readDword;
using testing::readText;

// The flags are optional so that a missing value can be told from a stored 0.
struct CatalogEntry {
    std::wstring id;
    std::wstring url;
    std::optional<DWORD> flags;
};

CatalogEntry readEntry(const wchar_t* version) {
    const std::wstring key = catalogKey(version);
    return {readText(key, L"Id"), readText(key, L"Url"), readDword(key, L"Flags")};
}

std::wstring hostName() {
    std::wstring name(256, L'\0');
    DWORD size = static_cast<DWORD>(name.size());
    GetComputerNameExW(ComputerNamePhysicalDnsHostname, name.data(), &size);
    // On input the size is the buffer's length, on success the number of characters without the
    // terminator, so this cuts off the unused rest.
    name.resize(size);
    return name;
}

// The entries are in the current user's real registry, so they are cleared before each test as
// well as after it.
class CatalogRegistryTest : public ::testing::Test {
protected:
    void SetUp() override { removeEntries(); }
    void TearDown() override { removeEntries(); }

    static void removeEntries() {
        for (const wchar_t* version : {L"16.0", L"15.0", L"14.0"}) {
            // The result is ignored because the key may not exist yet.
            RegDeleteTreeW(HKEY_CURRENT_USER, catalogKey(version).c_str());
        }
    }
};

TEST_F(CatalogRegistryTest, EveryVersionGetsTheShareAndEachRunANewId) {
    testing::LogRecorder recorder;
    ASSERT_TRUE(RegisterOfficeTrustedCatalog());
    // Read before the second call, which replaces the values.
    const CatalogEntry first = readEntry(L"16.0");
    ASSERT_TRUE(RegisterOfficeTrustedCatalog());

    // The form of a random UUID in lower case: the third group starts with the version, 4, and the
    // fourth with 8, 9, a or b.
    const std::wregex uuidV4(L"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const CatalogEntry latest = readEntry(L"16.0");
    for (const wchar_t* version : {L"16.0", L"15.0", L"14.0"}) {
        const CatalogEntry entry = readEntry(version);
        EXPECT_TRUE(std::regex_match(entry.id, uuidV4)) << version;
        // One run shares a single id among the versions; the next run has a new one but the same
        // address.
        EXPECT_EQ(entry.id, latest.id) << version;
        EXPECT_EQ(entry.url, L"\\\\" + hostName() + L"\\publicShare") << version;
        EXPECT_EQ(entry.flags, 1U) << version;
    }
    EXPECT_NE(latest.id, first.id);
    EXPECT_EQ(latest.url, first.url);
    EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace qorvel
