/*
 * Tests Key against the real registry, in a key made for each test. The same key is open twice:
 * `key` is the object under test, while `raw` goes straight to the Windows functions to plant
 * values in forms writeString does not produce and to check what was really stored. The process id
 * in the path keeps test processes running at the same time apart.
 */
#include "platform/registry/registry.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace qorvel::registry {
namespace {

// A key of the test's own under HKEY_CURRENT_USER, removed afterwards.
class RegistryTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto created = Key::create(Root::currentUser, path, Access::queryValue | Access::setValue);
        ASSERT_TRUE(created) << created.error().text();
        key.emplace(std::move(*created));
        // Opens the key that Key::create has just made, so the order matters; it also shows that
        // `path` and `widePath` name the same place.
        ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, widePath.c_str(), 0, KEY_ALL_ACCESS, &raw), ERROR_SUCCESS);
    }
    void TearDown() override {
        // Both handles are closed before the tree is deleted, since Windows keeps a deleted key
        // around until its last handle is closed.
        key.reset();
        RegCloseKey(raw);
        RegDeleteTreeW(HKEY_CURRENT_USER, widePath.c_str());
    }

    // `size` counts bytes, and no terminator is added, so a caller can store a string without one.
    void setRaw(const wchar_t* name, DWORD type, const void* data, DWORD size) {
        ASSERT_EQ(RegSetValueExW(raw, name, 0, type, static_cast<const BYTE*>(data), size), ERROR_SUCCESS);
    }

    const std::string path = "Software\\QorvelTests\\registry-" + std::to_string(GetCurrentProcessId());
    const std::wstring widePath =
        L"Software\\QorvelTests\\registry-" + std::to_wstring(GetCurrentProcessId());
    std::optional<Key> key;
    HKEY raw = nullptr;
};

TEST_F(RegistryTest, WrittenTextReadsBackAsAPlainString) {
    ASSERT_TRUE(key->writeString("kiruAi", "\"C:\\用户 文件\\app.exe\""));
    EXPECT_EQ(key->readString("kiruAi").value_or("?"), "\"C:\\用户 文件\\app.exe\"");
    DWORD type = 0;
    // Asked through `raw`, because readString does not tell which string type it found.
    ASSERT_EQ(RegQueryValueExW(raw, L"kiruAi", nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
}

TEST_F(RegistryTest, MissingValueIsNotFound) {
    const auto read = key->readString("kiruAi");
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().is(ErrorCode::notFound)) << read.error().text();
}

TEST_F(RegistryTest, ExpandableStringIsReadWithoutExpansion) {
    const std::wstring text = L"%SystemRoot%\\app.exe";
    // The terminator is included: 20 characters and one more, two bytes each, make 42 bytes.
    setRaw(L"kiruAi", REG_EXPAND_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    EXPECT_EQ(key->readString("kiruAi").value_or("?"), "%SystemRoot%\\app.exe");
}

TEST_F(RegistryTest, ValueOfAnotherTypeIsNoStringAndIsReplacedByOne) {
    const DWORD number = 7;
    setRaw(L"kiruAi", REG_DWORD, &number, sizeof(number));
    EXPECT_FALSE(key->readString("kiruAi"));

    // Writing replaces the type along with the data, so the earlier number does not get in the
    // way.
    ASSERT_TRUE(key->writeString("kiruAi", "C:\\app.exe"));
    EXPECT_EQ(key->readString("kiruAi").value_or("?"), "C:\\app.exe");
}

TEST_F(RegistryTest, StringWithoutTerminatorOrEmptyReadsWhole) {
    // Four bytes for two characters. A reader that took the last character for a terminator would
    // return "a", and one that subtracted it from a size of zero, as below, would underflow.
    const wchar_t unterminated[] = {L'a', L'b'};
    setRaw(L"plain", REG_SZ, unterminated, sizeof(unterminated));
    EXPECT_EQ(key->readString("plain").value_or("?"), "ab");
    setRaw(L"empty", REG_SZ, L"", 0);
    EXPECT_EQ(key->readString("empty").value_or("?"), "");
}

TEST_F(RegistryTest, OpenNeverCreatesAndDeletionsReportWhatIsMissing) {
    const auto missing = Key::open(Root::currentUser, path + "\\absent", Access::queryValue);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is(ErrorCode::notFound)) << missing.error().text();
    HKEY absent = nullptr;
    // Looks past Key to make sure that the failed open left no key behind.
    EXPECT_EQ(RegOpenKeyExW(raw, L"absent", 0, KEY_READ, &absent), ERROR_FILE_NOT_FOUND);

    // Opened anew because the fixture's `key` was not given the right to create subkeys.
    auto opened =
        Key::open(Root::currentUser, path, Access::queryValue | Access::setValue | Access::createSubKey);
    ASSERT_TRUE(opened) << opened.error().text();
    ASSERT_TRUE(opened->writeString("kiruAi", "x"));
    ASSERT_TRUE(opened->createSubkey("child", Access::setValue));
    EXPECT_TRUE(opened->deleteValue("kiruAi"));
    EXPECT_TRUE(opened->readString("kiruAi").error().is(ErrorCode::notFound));
    // Each deletion is repeated: the first succeeds, the second must report notFound instead of
    // passing silently.
    EXPECT_TRUE(opened->deleteValue("kiruAi").error().is(ErrorCode::notFound));
    EXPECT_TRUE(opened->deleteSubkey("child"));
    EXPECT_TRUE(opened->deleteSubkey("child").error().is(ErrorCode::notFound));
}

}  // namespace
}  // namespace qorvel::registry
