/*
 * Runs registerTrustedCatalog against a registry held in memory and checks the values written, the
 * order in which keys open and close, the returned status and the logged events. fakeSystem hands
 * the code callbacks that share one FakeRegistry, and the keys they create write back into that
 * same object. A test names the operations that shall fail as strings before the call, then
 * compares the registry and the LogRecorder's events afterwards. The recorder has to exist before
 * the call whose events it shall catch.
 */
#include "assistant/office/trusted_catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "fakes/log/log_recorder.h"

namespace qorvel {
namespace {

using log::Level;
using ::testing::ElementsAre;

// These paths serve both as keys of FakeRegistry::values and as prefixes of its failure strings,
// so they must match the paths the code opens character for character.
const std::string base16 = "Software\\Microsoft\\Office\\16.0\\WEF\\TrustedCatalogs";
const std::string base15 = "Software\\Microsoft\\Office\\15.0\\WEF\\TrustedCatalogs";
const std::string base14 = "Software\\Microsoft\\Office\\14.0\\WEF\\TrustedCatalogs";

// A registry in memory: values per key path, failures chosen per key path or per "path|value".
struct FakeRegistry {
    // Key path, then value name, then data as text; a number is stored as "dword:1" so that it
    // cannot pass for the string "1".
    std::map<std::string, std::map<std::string, std::string>> values{};
    // Three forms work: a key path refuses the opening, "path|value" refuses that write, and
    // "close path" refuses the close.
    std::set<std::string> failing{};
    std::vector<std::string> journal{};  // "open path" and "close path" in the order they happened
    int randomCalls = 0;

    // Matches the whole string, so failing a key path does not fail its subkeys or values. The
    // error text is the same for each failure and reappears in the expected messages below.
    Status outcome(const std::string& what) const {
        if (failing.contains(what)) {
            return fail("拒绝访问。");
        }
        return {};
    }
};

class FakeKey final : public CatalogKey {
public:
    // Journals the opening here, after the caller has checked for a chosen failure, so a refused
    // key leaves no "open" entry.
    FakeKey(FakeRegistry& registry, std::string path) : registry_(registry), path_(std::move(path)) {
        registry_.journal.push_back("open " + path_);
    }

    Status writeString(std::string_view name, std::string_view text) override {
        return write(name, std::string(text));
    }
    Status writeDword(std::string_view name, std::uint32_t value) override {
        return write(name, "dword:" + std::to_string(value));
    }
    Result<std::unique_ptr<CatalogKey>> createSubkey(std::string_view name) override {
        const std::string path = path_ + "\\" + std::string(name);
        if (auto status = registry_.outcome(path); !status) {
            return std::unexpected(status.error());
        }
        return std::make_unique<FakeKey>(registry_, path);
    }
    // Journals before asking for the outcome, so a failed close still counts as attempted. Only
    // this call writes "close": a key merely destroyed leaves no such entry, which lets the
    // journal show a forgotten close.
    Status close() override {
        registry_.journal.push_back("close " + path_);
        return registry_.outcome("close " + path_);
    }

private:
    Status write(std::string_view name, std::string value) {
        // Checked before values is touched, because operator[] would otherwise create an entry for
        // a key whose write was refused.
        if (auto status = registry_.outcome(path_ + "|" + std::string(name)); !status) {
            return status;
        }
        registry_.values[path_][std::string(name)] = std::move(value);
        return {};
    }

    FakeRegistry& registry_;
    std::string path_;
};

// The callbacks hold the registry by reference, so it must outlive the returned system and its
// keys. An empty host makes hostName fail.
CatalogSystem fakeSystem(FakeRegistry& registry, std::string host = "desk-7") {
    return {
        .createUserKey = [&registry](const std::string& path) -> Result<std::unique_ptr<CatalogKey>> {
            if (auto status = registry.outcome(path); !status) {
                return std::unexpected(status.error());
            }
            return std::make_unique<FakeKey>(registry, path);
        },
        .hostName = [host]() -> Result<std::string> {
            if (host.empty()) {
                return fail("名称不可用");
            }
            return host;
        },
        .random =
            [&registry](std::span<std::uint8_t> bytes) {
                for (std::uint8_t& byte : bytes) {
                    // Every byte of one fill is equal, and the next fill differs: 0x11 for the
                    // first call, 0x22 for the second. The cast would wrap at the sixteenth, 0x110
                    // becoming 0x10.
                    byte = static_cast<std::uint8_t>(0x11 * (registry.randomCalls + 1));
                }
                ++registry.randomCalls;
                return Status{};
            },
    };
}

TEST(RegisterOfficeTrustedCatalog, WritesTheSameValuesForEveryVersionAndClosesKeysInReverseOrder) {
    FakeRegistry registry;
    testing::LogRecorder recorder;
    ASSERT_TRUE(registerTrustedCatalog(fakeSystem(registry)));

    for (const std::string& base : {base16, base15, base14}) {
        const auto& values = registry.values[base + "\\publicShare"];
        // Sixteen bytes of 0x11 with the UUID version and variant bits set: 0x11 becomes 0x41 in
        // the seventh byte and 0x91 in the ninth. The same Id under all three versions shows that
        // the random bytes are drawn once per run; a second draw would give 0x22.
        EXPECT_EQ(values.at("Id"), "11111111-1111-4111-9111-111111111111") << base;
        EXPECT_EQ(values.at("Url"), "\\\\desk-7\\publicShare") << base;
        EXPECT_EQ(values.at("Flags"), "dword:1") << base;
    }
    // No key closes until the last version is written, and each subkey closes before its parent.
    EXPECT_THAT(registry.journal,
                ElementsAre("open " + base16, "open " + base16 + "\\publicShare", "open " + base15,
                            "open " + base15 + "\\publicShare", "open " + base14,
                            "open " + base14 + "\\publicShare", "close " + base14 + "\\publicShare",
                            "close " + base14, "close " + base15 + "\\publicShare", "close " + base15,
                            "close " + base16 + "\\publicShare", "close " + base16));
    EXPECT_TRUE(recorder.events().empty());
}

TEST(RegisterOfficeTrustedCatalog, ASecondRunChangesOnlyTheId) {
    FakeRegistry registry;
    ASSERT_TRUE(registerTrustedCatalog(fakeSystem(registry)));
    // A copy, since the second run overwrites the registry's own map.
    const auto first = registry.values;
    ASSERT_TRUE(registerTrustedCatalog(fakeSystem(registry)));

    for (const auto& [path, values] : registry.values) {
        // The registry keeps its randomCalls between runs, so the second Id is built from 0x22
        // bytes.
        EXPECT_NE(values.at("Id"), first.at(path).at("Id"));
        EXPECT_EQ(values.at("Url"), first.at(path).at("Url"));
        EXPECT_EQ(values.at("Flags"), first.at(path).at("Flags"));
    }
}

struct PartialFailureCase {
    const char* name;
    std::set<std::string> failing;
    // One entry per failed version, in the order tried; empty when only a non-fatal value failed.
    std::vector<std::string> expectedErrors;  // Merror
    std::vector<testing::EventSummary> expectedEvents;

    // GoogleTest finds this by argument-dependent lookup and prints the case name instead of the
    // object's raw bytes.
    friend void PrintTo(const PartialFailureCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class PartialFailure : public ::testing::TestWithParam<PartialFailureCase> {};

TEST_P(PartialFailure, OtherVersionsGoOnAndOneWarningListsTheFailures) {
    FakeRegistry registry{.failing = GetParam().failing};
    testing::LogRecorder recorder;
    // Version 14.0 stays intact in these cases, and one registered version is enough for success.
    ASSERT_TRUE(registerTrustedCatalog(fakeSystem(registry)));

    EXPECT_EQ(recorder.summaries(), GetParam().expectedEvents);
    const auto events = recorder.events();
    // A failed Flags alone produces no summary warning, so there is no "errors" field to compare.
    if (!GetParam().expectedErrors.empty()) {
        EXPECT_EQ(events.back().fields.at("errors"), nlohmann::json(GetParam().expectedErrors));
    }
    EXPECT_EQ(registry.values[base14 + "\\publicShare"].at("Url"), "\\\\desk-7\\publicShare");
}

const std::string idFailure =
    "版本 16.0 (Software\\Microsoft\\Office\\16.0\\WEF\\TrustedCatalogs\\publicShare): 设置键值时出错: 设置 "
    "Id "
    "失败: 拒绝访问。";
// Url is still tried after Id has failed, and both failures join into one line with "; ".
const std::string bothFailures =
    "版本 15.0 (Software\\Microsoft\\Office\\15.0\\WEF\\TrustedCatalogs\\publicShare): 设置键值时出错: 设置 "
    "Id "
    "失败: 拒绝访问。; 设置 Url 失败: 拒绝访问。";
const std::string listKeyFailure =
    "版本 16.0: 无法打开/创建主键 Software\\Microsoft\\Office\\16.0\\WEF\\TrustedCatalogs: 拒绝访问。";
const std::string subkeyFailure = "版本 15.0: 无法创建/打开子键 publicShare: 拒绝访问。";

// Event order matters: each refused value is logged first, then the line for its version, then one
// closing warning. A list key that cannot be opened is only info, as that version may not be
// installed.
INSTANTIATE_TEST_SUITE_P(
    Versions, PartialFailure,
    ::testing::Values(PartialFailureCase{"IdOf16",
                                         {base16 + "\\publicShare|Id"},
                                         {idFailure},
                                         {{Level::error, "设置注册表值失败", "拒绝访问。"},
                                          {Level::error, idFailure, ""},
                                          {Level::warn, "部分 Office 版本注册失败或跳过", ""}}},
                      PartialFailureCase{"IdAndUrlOf15",
                                         {base15 + "\\publicShare|Id", base15 + "\\publicShare|Url"},
                                         {bothFailures},
                                         {{Level::error, "设置注册表值失败", "拒绝访问。"},
                                          {Level::error, "设置注册表值失败", "拒绝访问。"},
                                          {Level::error, bothFailures, ""},
                                          {Level::warn, "部分 Office 版本注册失败或跳过", ""}}},
                      PartialFailureCase{
                          "ListKeyOf16AndSubkeyOf15",
                          {base16, base15 + "\\publicShare"},
                          {listKeyFailure, subkeyFailure},
                          {{Level::info,
                            "无法打开/创建 TrustedCatalogs 键，可能此 Office 版本未安装或无 WEF 支持，跳过",
                            "拒绝访问。"},
                           {Level::error, "无法在 TrustedCatalogs 下创建/打开目录子键", "拒绝访问。"},
                           {Level::warn, "部分 Office 版本注册失败或跳过", ""}}},
                      PartialFailureCase{"OnlyFlags",
                                         {base16 + "\\publicShare|Flags"},
                                         {},
                                         {{Level::warn, "设置 Flags 值失败 (非致命)", "拒绝访问。"}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(RegisterOfficeTrustedCatalog, FieldsOfTheFailureEvents) {
    // Version 14.0 loses only Flags and a close, neither of which is fatal, so the call still
    // succeeds.
    FakeRegistry registry{
        .failing = {base16, base15 + "\\publicShare", base14 + "\\publicShare|Flags", "close " + base14}};
    testing::LogRecorder recorder;
    ASSERT_TRUE(registerTrustedCatalog(fakeSystem(registry)));

    const auto events = recorder.events();
    // Stops the test here on a wrong count, before the indexing below could run past the end.
    ASSERT_EQ(events.size(), 5U);
    EXPECT_EQ(events[0].fields.value("version", ""), "16.0");
    EXPECT_EQ(events[1].fields.value("version", ""), "15.0");
    EXPECT_EQ(events[1].fields.value("catalogKeyPath", ""), "publicShare");
    EXPECT_EQ(events[2].fields.value("version", ""), "14.0");
    EXPECT_EQ(events[2].fields.value("key", ""), "Flags");
    EXPECT_EQ(events[2].fields.value("value", 0U), 1U);
    EXPECT_EQ(events[3].message, "部分 Office 版本注册失败或跳过");
    // Closing comes last, and a failed close names the version's catalog list key.
    EXPECT_EQ(events[4].message, "关闭注册表键时出错");
    EXPECT_EQ(events[4].fields.value("path", ""), base14);
}

TEST(RegisterOfficeTrustedCatalog, FailsWithOneLinePerVersionWhenNoneSucceeds) {
    // Each version fails at a different step: opening the list key, writing Url, creating the
    // subkey.
    FakeRegistry registry{.failing = {base16, base15 + "\\publicShare|Url", base14 + "\\publicShare"}};
    testing::LogRecorder recorder;
    const Status status = registerTrustedCatalog(fakeSystem(registry));

    const std::string url15 =
        "版本 15.0 (Software\\Microsoft\\Office\\15.0\\WEF\\TrustedCatalogs\\publicShare): 设置键值时出错: "
        "设置 Url "
        "失败: 拒绝访问。";
    const std::string subkey14 = "版本 14.0: 无法创建/打开子键 publicShare: 拒绝访问。";
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), listKeyFailure + "\n" + url15 + "\n" + subkey14);
    const auto last = recorder.events().back();
    EXPECT_EQ(last.level, Level::error);
    EXPECT_EQ(last.message, "未能成功为任何 Office 版本写入受信任加载项目录注册表项");
    // Counts 16.0 too, although its list key never opened.
    EXPECT_EQ(last.fields.value("totalVersionsAttempted", 0), 3);
    EXPECT_EQ(last.fields.at("errors"), nlohmann::json({listKeyFailure, url15, subkey14}));
}

TEST(RegisterOfficeTrustedCatalog, WritesNothingWithoutTheHostName) {
    FakeRegistry registry;
    testing::LogRecorder recorder;
    const Status status = registerTrustedCatalog(fakeSystem(registry, ""));

    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "无法获取本地主机名: 名称不可用");
    // An empty journal shows that the host name is read before any key is opened.
    EXPECT_TRUE(registry.journal.empty());
    EXPECT_EQ(recorder.summaries(),
              (std::vector<testing::EventSummary>{{Level::error, "无法获取本地主机名", "名称不可用"}}));
}

}  // namespace
}  // namespace qorvel
