// The uninstaller's clean-up with a registry and share tooling in memory: what is ours goes, what is
// another program's or another install's stays.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "assistant/install/uninstall_cleanup.h"
#include "common/path_text.h"
#include "fakes/log/log_recorder.h"
#include "install/fake_registry.h"

namespace qorvel {
namespace {

using log::Level;

// Forward slashes, so the native build reads the folders too; the registry holds the Windows spelling.
const std::filesystem::path program =
    pathFromUtf8("C:/Users/张伟/AppData/Local/Programs/qorvel-office/qorvel-office-app.exe");
const std::string ownFolder = R"(C:\Users\张伟\AppData\Local\Programs\qorvel-office)";
const std::string runKey = R"(Software\Microsoft\Windows\CurrentVersion\Run)";
// The host part has to equal the name that run() supplies as hostName, because catalogs are
// recognised by this computer's share URL.
const std::string ownUrl = R"(\\DESKTOP-7Q\publicShare)";

// The per-version key that the clean-up looks after: "16.0" gives
// Software\Microsoft\Office\16.0\WEF\TrustedCatalogs\publicShare.
std::string catalogKey(const std::string& version) {
    return R"(Software\Microsoft\Office\)" + version + R"(\WEF\TrustedCatalogs\publicShare)";
}

// The share as the system lists it, and what each way of removing it does.
struct FakeShares {
    std::optional<std::string> publishedFolder;  // the share and its folder; nothing: no share
    bool listingWorks = true;
    bool directWorks = false;  // this process has an administrator's rights
    bool promptAccepted = false;
    // The operations in the order they were asked for, failed ones included, so a test can check
    // what was tried as well as what came of it.
    std::vector<std::string> calls;

    // The callbacks hold a pointer to this object, so it has to stay in place and outlive the
    // returned control.
    install::ShareControl control() {
        return {
            .list = [this]() -> Result<std::vector<ShareInfo>> {
                calls.emplace_back("list");
                if (!listingWorks) {
                    return fail("使用PowerShell获取共享信息失败");
                }
                // An unrelated share is listed first, so the clean-up has to find its own by name
                // and cannot take the first entry or a non-empty list as proof.
                std::vector<ShareInfo> shares(1);
                shares[0].Name = "IPC$";
                if (publishedFolder) {
                    shares.emplace_back().Name = "publicShare";
                    shares.back().Path = *publishedFolder;
                }
                return shares;
            },
            .removeDirectly = [this]() -> Status { return remove("direct", directWorks); },
            .removeElevated = [this]() -> Status { return remove("elevated", promptAccepted); },
        };
    }

private:
    // Notes the attempt before deciding its outcome. A success clears publishedFolder, so a later
    // listing no longer shows the share; a failure leaves it listed.
    Status remove(const std::string& how, bool works) {
        calls.push_back(how);
        if (!works) {
            return fail("拒绝访问");
        }
        publishedFolder.reset();
        return {};
    }
};

class Cleanup : public ::testing::Test {
protected:
    // Runs the clean-up against the fakes and returns its exit code. With mayPrompt false it
    // stands for a silent uninstall, which may not ask for elevation.
    int run(bool mayPrompt = true) {
        return install::uninstallCleanup(
            {
                .registry = registry,
                .executablePath = [] { return Result<std::filesystem::path>(program); },
                .hostName = [] { return Result<std::string>("DESKTOP-7Q"); },
                .share = shares.control(),
            },
            mayPrompt);
    }

    // Looks for a part of the message at exactly this level, so the same text logged at another
    // level does not count.
    bool logged(Level level, const std::string& message) {
        for (const auto& event : recorder.events()) {
            if (event.level == level && event.message.find(message) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    testing::FakeRegistry registry;
    FakeShares shares;
    testing::LogRecorder recorder;
};

struct RunValueCase {
    const char* name;
    // Nothing here means that the Run key has no entry of ours, which must not count as a failure.
    std::optional<std::string> value;
    bool removed;
};

class RunValueCleanup : public Cleanup, public ::testing::WithParamInterface<RunValueCase> {};

TEST_P(RunValueCleanup, OnlyAValueThatStartsThisProgramGoes) {
    // Another program's entry is there in each case, to show that the clean-up deletes single
    // values and not the key.
    registry.keys[runKey] = {{"Other", R"("C:\Tools\tool.exe")"}};
    if (GetParam().value) {
        registry.keys[runKey]["kiruAi"] = *GetParam().value;
    }

    EXPECT_EQ(run(), install::cleanedUp);
    // The entry should remain just when there was one and it is not ours: true for
    // "AnotherInstall", false for "Ours" and also for "Absent".
    EXPECT_EQ(registry.keys[runKey].contains("kiruAi"), GetParam().value && !GetParam().removed);
    EXPECT_EQ(registry.keys[runKey].at("Other"), R"("C:\Tools\tool.exe")");
}

// The whole path decides, regardless of quotes and letter case. "AnotherInstall" shares the file
// name and "AnotherProgramInOurFolder" the folder, and neither is enough for removal.
INSTANTIATE_TEST_SUITE_P(
    Values, RunValueCleanup,
    ::testing::Values(
        RunValueCase{"Ours", "\"" + ownFolder + R"(\qorvel-office-app.exe")", true},
        RunValueCase{"OursInOtherLetterCase",
                     R"("c:\USERS\张伟\appdata\local\programs\QORVEL-OFFICE\Qorvel-Office-App.EXE")", true},
        RunValueCase{"OursUnquoted", ownFolder + R"(\qorvel-office-app.exe)", true},
        RunValueCase{"AnotherInstall", R"("D:\qorvel-office\qorvel-office-app.exe")", false},
        RunValueCase{"AnotherProgramInOurFolder", "\"" + ownFolder + R"(\updater.exe")", false},
        RunValueCase{"Absent", std::nullopt, false}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Cleanup, CatalogsGoWhereTheirUrlIsThisComputersShare) {
    registry.keys[catalogKey("16.0")] = {{"Id", "{1}"}, {"Url", ownUrl}, {"Flags", "1"}};
    // The same key name under another version, but its URL names another computer, so it has to
    // stay.
    registry.keys[catalogKey("15.0")] = {{"Id", "{2}"}, {"Url", R"(\\FILESERVER\publicShare)"}};
    registry.keys[catalogKey("14.0")] = {{"Id", "{3}"}, {"Url", R"(\\desktop-7q\PUBLICSHARE)"}};
    // Has our URL under a different key name. Both must match before a catalog is removed, so this
    // one stays.
    registry.keys[R"(Software\Microsoft\Office\16.0\WEF\TrustedCatalogs\{other})"] = {{"Url", ownUrl}};

    EXPECT_EQ(run(), install::cleanedUp);
    EXPECT_FALSE(registry.keys.contains(catalogKey("16.0")));
    EXPECT_EQ(registry.keys[catalogKey("15.0")].at("Url"), R"(\\FILESERVER\publicShare)");
    EXPECT_FALSE(registry.keys.contains(catalogKey("14.0")));
    EXPECT_TRUE(registry.keys.contains(R"(Software\Microsoft\Office\16.0\WEF\TrustedCatalogs\{other})"));
}

TEST_F(Cleanup, AbsentCatalogsAreNoFailureAndNothingIsCreated) {
    EXPECT_EQ(run(), install::cleanedUp);
    // Catches a clean-up that opens keys in a way that creates them when they are missing.
    EXPECT_TRUE(registry.keys.empty());
}

TEST_F(Cleanup, AnUnreadableCatalogFailsButTheRestIsStillCleaned) {
    // One failing catalog must be remembered for the exit code without ending the run: the other
    // catalog, the Run value and the share are still expected to go.
    registry.failingKeys.insert(catalogKey("15.0"));
    registry.keys[catalogKey("14.0")] = {{"Url", ownUrl}};
    registry.keys[runKey] = {{"kiruAi", "\"" + ownFolder + R"(\qorvel-office-app.exe")"}};
    shares.publishedFolder = ownFolder + R"(\share)";
    shares.directWorks = true;

    EXPECT_EQ(run(), install::cleanupFailed);
    EXPECT_FALSE(registry.keys.contains(catalogKey("14.0")));
    EXPECT_FALSE(registry.keys[runKey].contains("kiruAi"));
    EXPECT_FALSE(shares.publishedFolder);
}

TEST_F(Cleanup, WithoutTheHostNameNoCatalogIsTouched) {
    registry.keys[catalogKey("16.0")] = {{"Url", ownUrl}};
    // Called directly because run() always supplies a host name. Without one, a catalog's URL
    // cannot be matched to this computer, so the key is kept and the run reports a failure.
    const int code = install::uninstallCleanup(
        {
            .registry = registry,
            .executablePath = [] { return Result<std::filesystem::path>(program); },
            .hostName = []() -> Result<std::string> { return fail("读取计算机名失败"); },
            .share = shares.control(),
        },
        true);
    EXPECT_EQ(code, install::cleanupFailed);
    EXPECT_TRUE(registry.keys.contains(catalogKey("16.0")));
}

struct ShareCase {
    const char* name;
    std::optional<std::string> publishedFolder;
    bool directWorks;
    bool promptAccepted;
    bool mayPrompt;
    int exitCode;
    // The exact sequence expected, so a needless prompt or a skipped check fails even when the
    // share ends up in the right state.
    std::vector<std::string> calls;
    bool shareLeft;
};

class ShareCleanup : public Cleanup, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ShareCleanup, TheShareGoesOnlyWhenItPublishesThisInstallsCatalogFolder) {
    const ShareCase& c = GetParam();
    shares.publishedFolder = c.publishedFolder;
    shares.directWorks = c.directWorks;
    shares.promptAccepted = c.promptAccepted;

    EXPECT_EQ(run(c.mayPrompt), c.exitCode);
    EXPECT_EQ(shares.calls, c.calls);
    EXPECT_EQ(shares.publishedFolder.has_value(), c.shareLeft);
    // The warning carries the command for removing the share by hand, so it has to appear exactly
    // when the exit code says that the share was left.
    EXPECT_EQ(logged(Level::warn, "net share publicShare /delete"), c.exitCode == install::cleanupShareLeft);
}

// Can be built from ownFolder because objects in one source file are initialised in the order of
// their definitions.
const std::string ownCatalog = ownFolder + R"(\share)";

// The calls show the order of steps. The list comes first and ends the matter unless the folder is
// ours. Direct removal is tried next, and elevation only if that fails and prompting is allowed.
// After elevation the shares are listed again, and the result follows what is still there. In
// "PathThatLostCharacters" the question marks stand where characters could not be represented, so
// ownership cannot be decided: nothing is removed, but the share is reported as left.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShareCleanup,
    ::testing::Values(
        ShareCase{"Absent", std::nullopt, false, false, true, install::cleanedUp, {"list"}, false},
        ShareCase{"AnotherFolder", R"(D:\Shared)", true, true, true, install::cleanedUp, {"list"}, true},
        ShareCase{"AnotherInstallsCatalog",
                  R"(D:\qorvel-office\share)",
                  true,
                  true,
                  true,
                  install::cleanedUp,
                  {"list"},
                  true},
        ShareCase{"OursWithAdministratorRights",
                  ownCatalog,
                  true,
                  false,
                  true,
                  install::cleanedUp,
                  {"list", "direct"},
                  false},
        ShareCase{"OursInOtherLetterCaseWithTrailingSlash",
                  R"(c:\users\张伟\appdata\local\programs\qorvel-office\SHARE\)",
                  true,
                  false,
                  true,
                  install::cleanedUp,
                  {"list", "direct"},
                  false},
        ShareCase{"OursPromptAccepted",
                  ownCatalog,
                  false,
                  true,
                  true,
                  install::cleanedUp,
                  {"list", "direct", "elevated", "list"},
                  false},
        ShareCase{"OursPromptDeclined",
                  ownCatalog,
                  false,
                  false,
                  true,
                  install::cleanupShareLeft,
                  {"list", "direct", "elevated", "list"},
                  true},
        ShareCase{"OursSilentWithoutRights",
                  ownCatalog,
                  false,
                  true,
                  false,
                  install::cleanupShareLeft,
                  {"list", "direct"},
                  true},
        ShareCase{"OursSilentWithAdministratorRights",
                  ownCatalog,
                  true,
                  false,
                  false,
                  install::cleanedUp,
                  {"list", "direct"},
                  false},
        ShareCase{"PathThatLostCharacters",
                  R"(C:\Users\??\share)",
                  true,
                  true,
                  true,
                  install::cleanupShareLeft,
                  {"list"},
                  true}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(Cleanup, AShareListingThatFailsIsAFailureAndRemovesNothing) {
    shares.publishedFolder = ownCatalog;
    shares.listingWorks = false;
    // Removal would succeed if it were tried, so the single "list" call shows that the clean-up
    // held back without knowing whose folder is shared.
    shares.directWorks = true;

    EXPECT_EQ(run(), install::cleanupFailed);
    EXPECT_EQ(shares.calls, std::vector<std::string>{"list"});
}

// Without rights or a prompt the share stays, which alone would give cleanupShareLeft. The
// unreadable Run key adds a real failure, and the exit code has room for one of the two: the
// failure wins.
TEST_F(Cleanup, ARegistryFailureOutweighsALeftShare) {
    registry.failingKeys.insert(runKey);
    shares.publishedFolder = ownCatalog;

    EXPECT_EQ(run(false), install::cleanupFailed);
    EXPECT_TRUE(logged(Level::error, "读取开机启动项失败"));
}

}  // namespace
}  // namespace qorvel
