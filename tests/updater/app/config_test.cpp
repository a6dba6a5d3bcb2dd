/*
 * Checks how initConfig turns the updater's option values and its system sources into a
 * configuration and a temporary folder for the run. The fixture supplies sources that point into a
 * folder of its own, and tests replace one of them to provoke a failure. Errors come back as
 * values, and their texts are compared in full unless the operating system supplies part of the
 * wording.
 */
#include "updater/app/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/path_text.h"
#include "support/temp_folder.h"

namespace qorvel::updater {
namespace {

using ::testing::StartsWith;

class InitConfig : public ::testing::Test {
protected:
    // Returned by value, so a test can spoil one field without affecting the others. The updater
    // path is only a path: no such file is created.
    ConfigSources sources() const {
        return {.updaterPath = temp_.path() / "install" / "updater" / "updater.exe",
                .tempRoot = temp_.path(),
                .updateServiceURL = "https://update.example"};
    }

    testing::TempFolder temp_{"updater-config"};
};

TEST_F(InitConfig, DefaultsWithoutOptions) {
    const auto setup = initConfig(-1, "", "", 0, "", sources());
    ASSERT_TRUE(setup) << setup.error().text();
    const AppConfig& config = setup->config;
    EXPECT_EQ(config.MainPID, -1);
    EXPECT_EQ(config.VersionCheckURL, "https://update.example/api/apps/update?app_id=0");
    // Without --dir the install folder is the parent of the folder that holds updater.exe:
    // install/updater/updater.exe gives install.
    EXPECT_EQ(pathFromUtf8(config.InstallDir), temp_.path() / "install");
    EXPECT_EQ(config.ExecutableName, "app_0.exe");
    EXPECT_EQ(config.CurrentVersion, "");
    EXPECT_EQ(config.AppName, "DefaultApp");
    // The run's folder lies directly under tempRoot. Its name starts with the app ID, here 0, and
    // the rest differs from run to run.
    EXPECT_EQ(setup->tempDir.parent_path(), temp_.path());
    EXPECT_THAT(utf8Text(setup->tempDir.filename()), StartsWith("0_update_"));
    EXPECT_TRUE(std::filesystem::is_directory(setup->tempDir));
    EXPECT_TRUE(std::filesystem::is_empty(setup->tempDir));
}

TEST_F(InitConfig, ValuesFromTheAssistantLoseTheirQuotes) {
    // The assistant puts literal quotes around the folder and the file name. They must be gone
    // before the values are used as paths, while the blank inside "Program Files" stays.
    const auto setup = initConfig(1234, "\"C:\\Program Files\\qorvel\"", "\"qorvel-office-app.exe\"", 7,
                                  "v0.1.3", sources());
    ASSERT_TRUE(setup) << setup.error().text();
    EXPECT_EQ(setup->config.InstallDir, "C:\\Program Files\\qorvel");
    EXPECT_EQ(setup->config.ExecutableName, "qorvel-office-app.exe");
    EXPECT_EQ(setup->config.VersionCheckURL, "https://update.example/api/apps/update?app_id=7");
    EXPECT_EQ(setup->config.CurrentVersion, "v0.1.3");
    EXPECT_EQ(setup->config.MainPID, 1234);
    EXPECT_THAT(utf8Text(setup->tempDir.filename()), StartsWith("7_update_"));
}

TEST_F(InitConfig, EachRunGetsANewFolder) {
    const auto first = initConfig(-1, "", "", 3, "", sources());
    const auto second = initConfig(-1, "", "", 3, "", sources());
    ASSERT_TRUE(first && second);
    // All arguments are equal, so only the part of the name after "3_update_" can keep the two
    // runs apart.
    EXPECT_NE(first->tempDir, second->tempDir);
}

TEST_F(InitConfig, OnlyQuotesLeaveAnIncompleteConfiguration) {
    // Two quotes are not an empty option, so no default steps in; once they are removed nothing is
    // left and the configuration is refused.
    const auto noDir = initConfig(-1, "\"\"", "app.exe", 1, "", sources());
    ASSERT_FALSE(noDir);
    EXPECT_EQ(
        noDir.error().text(),
        "配置不完整: URL=https://update.example/api/apps/update?app_id=1, InstallDir=, Executable=app.exe");
    // A single unpaired quote is removed as well, which leaves the executable name empty.
    const auto noExe = initConfig(-1, "C:\\x", "\"", 1, "", sources());
    ASSERT_FALSE(noExe);
    EXPECT_EQ(
        noExe.error().text(),
        "配置不完整: URL=https://update.example/api/apps/update?app_id=1, InstallDir=C:\\x, Executable=");
    EXPECT_TRUE(std::filesystem::is_empty(temp_.path()));  // no temporary folder was made
}

TEST_F(InitConfig, SystemFailuresKeepTheirCause) {
    auto withoutPath = sources();
    // A source holds either a path or the error met while finding it. That error's text must
    // follow initConfig's own prefix.
    withoutPath.updaterPath = fail("没有路径");
    EXPECT_EQ(initConfig(-1, "", "", 0, "", withoutPath).error().text(), "获取更新程序路径失败: 没有路径");

    auto withoutTemp = sources();
    withoutTemp.tempRoot = fail("没有临时文件夹");
    EXPECT_EQ(initConfig(-1, "", "", 0, "", withoutTemp).error().text(), "创建临时目录失败: 没有临时文件夹");

    auto missingTemp = sources();
    // Here the source is a valid value but the folder does not exist, so creating the run's folder
    // inside it fails. The system words that error, hence only the prefix is compared.
    missingTemp.tempRoot = temp_.path() / "missing";
    const auto failed = initConfig(-1, "", "", 0, "", missingTemp);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().text(), StartsWith("创建临时目录失败: "));
}

}  // namespace
}  // namespace qorvel::updater
