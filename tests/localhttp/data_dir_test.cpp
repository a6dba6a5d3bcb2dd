/*
 * Pins down how the local data folder is derived: a pure function turns an optional home folder
 * into a path, and a wrapper feeds it USERPROFILE from the environment. The first two tests need
 * no setup, while the last changes the environment of the whole process and so puts the old value
 * back.
 */
#include "assistant/localhttp/data_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "localhttp/support/test_support.h"

namespace qorvel {
namespace {

TEST(LocalPath, IsTheHomeFolderWithAppDataLocalAndATrailingBackslash) {
    EXPECT_EQ(localPathFor("C:\\Users\\someone"), "C:\\Users\\someone\\AppData\\Local\\kiru-agent\\");
    EXPECT_EQ(localPathFor("C:\\Users\\someone\\"), "C:\\Users\\someone\\AppData\\Local\\kiru-agent\\");
    EXPECT_EQ(localPathFor("D:\\用户\\张三"), "D:\\用户\\张三\\AppData\\Local\\kiru-agent\\");
}

TEST(LocalPath, FallsBackToTheCurrentFolderWithoutAHome) {
    EXPECT_EQ(localPathFor(std::nullopt), "./kiru-agent/");
    EXPECT_EQ(localPathFor(""), "./kiru-agent/");
}

// Sets or, with nullptr, removes an environment variable of this process.
void setVariable(const char* name, const char* value) {
#if defined(_WIN32)
    // On Windows an empty value removes the variable, so both branches end in the same state for
    // nullptr.
    _putenv_s(name, value != nullptr ? value : "");
#else
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
#endif
}

TEST(LocalPath, ComesFromUserProfileAndLogsTheFallback) {
    localhttp::testing::LogRecorder log;
    const char* saved = std::getenv("USERPROFILE");
    // The value is copied because the pointer from getenv may no longer hold once the variable is
    // changed.
    const std::optional<std::string> savedValue =
        saved != nullptr ? std::optional<std::string>(saved) : std::nullopt;

    setVariable("USERPROFILE", "C:\\Users\\someone");
    EXPECT_EQ(getLocalPath(), "C:\\Users\\someone\\AppData\\Local\\kiru-agent\\");
    EXPECT_TRUE(log.events().empty());
    setVariable("USERPROFILE", nullptr);
    EXPECT_EQ(getLocalPath(), "./kiru-agent/");
    setVariable("USERPROFILE", savedValue ? savedValue->c_str() : nullptr);

    // Just one event is expected although the path was asked for twice, since a home folder that
    // is found logs nothing.
    const auto events = log.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].level, log::Level::error);
    EXPECT_EQ(events[0].message, "获取用户目录失败，使用当前目录");
    EXPECT_TRUE(events[0].fields.contains("error"));
}

}  // namespace
}  // namespace qorvel
