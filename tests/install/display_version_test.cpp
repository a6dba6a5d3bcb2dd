// The version that Apps & features shows follows the running program, for this install's entry only.
#include "assistant/install/display_version.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/path_text.h"
#include "fakes/log/log_recorder.h"
#include "install/fake_registry.h"

namespace qorvel {
namespace {

// FakeRegistry finds keys by their exact text, so this path has to equal, letter for letter, the
// one updateDisplayVersion reads.
const std::string entry = R"(Software\Microsoft\Windows\CurrentVersion\Uninstall\qorvel-office)";
const std::filesystem::path program =
    pathFromUtf8("C:/Users/张伟/AppData/Local/Programs/qorvel-office/qorvel-office-app.exe");

struct EntryCase {
    const char* name;
    std::optional<std::string> installLocation;  // nothing: no entry
    std::string versionAfter;                    // "?" when there is no entry
    bool loggedChange;
};

class DisplayVersion : public ::testing::TestWithParam<EntryCase> {
protected:
    testing::FakeRegistry registry;
    testing::LogRecorder recorder;
};

TEST_P(DisplayVersion, OnlyThisInstallsEntryGetsTheRunningVersion) {
    const EntryCase& c = GetParam();
    if (c.installLocation) {
        // The entry starts with exactly three values, so the size check below notices a value
        // added beside the version as well as one lost.
        registry.keys[entry] = {{"DisplayName", "qorvel office"},
                                {"DisplayVersion", "v0.1.3"},
                                {"InstallLocation", *c.installLocation}};
    }

    install::updateDisplayVersion(registry, program, "v0.2.0");

    // The fake's readString fails for a missing key, so value_or turns an absent entry into the
    // "?" of the Absent case.
    EXPECT_EQ(registry.readString(entry, "DisplayVersion").value_or("?"), c.versionAfter);
    // An absent entry must stay absent: an update that made the key would leave one key here
    // instead of none.
    EXPECT_EQ(registry.keys.size(), c.installLocation ? 1U : 0U);
    if (c.installLocation) {
        EXPECT_EQ(registry.keys[entry].at("DisplayName"), "qorvel office");
        EXPECT_EQ(registry.keys[entry].size(), 3U);
    }
    // The whole list is compared, so a change has to log this one message and nothing else; the
    // check after it demands complete silence when nothing changed.
    const auto messages = recorder.messages();
    EXPECT_EQ(messages == std::vector<std::string>{"已更新应用和功能中的版本"}, c.loggedChange);
    if (!c.loggedChange) {
        EXPECT_EQ(messages, std::vector<std::string>{});
    }
}

// The folder has to match as a whole, but letter case and a trailing backslash don't count. A
// parent of the program's folder is no match, though the program lies somewhere below it.
INSTANTIATE_TEST_SUITE_P(
    Entries, DisplayVersion,
    ::testing::Values(EntryCase{"Ours", R"(C:\Users\张伟\AppData\Local\Programs\qorvel-office)", "v0.2.0",
                                true},
                      EntryCase{"OursOtherCaseTrailingBackslash",
                                R"(c:\users\张伟\APPDATA\local\programs\Qorvel-Office\)", "v0.2.0", true},
                      EntryCase{"AnotherFolder", R"(D:\qorvel-office)", "v0.1.3", false},
                      EntryCase{"AParentFolder", R"(C:\Users\张伟\AppData\Local\Programs)", "v0.1.3", false},
                      EntryCase{"Absent", std::nullopt, "?", false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DisplayVersionUnchanged, AVersionShownAlreadyIsNotWrittenAgain) {
    testing::FakeRegistry registry;
    testing::LogRecorder recorder;
    registry.keys[entry] = {{"DisplayVersion", "v0.2.0"},
                            {"InstallLocation", R"(C:\Users\张伟\AppData\Local\Programs\qorvel-office)"}};

    install::updateDisplayVersion(registry, program, "v0.2.0");

    // The entry was put into the map directly, which the counter doesn't see, so 0 means
    // updateDisplayVersion made no successful write at all.
    EXPECT_EQ(registry.writes, 0);
    EXPECT_TRUE(recorder.events().empty());
}

}  // namespace
}  // namespace qorvel
