/*
 * These tests pin the updater log's line shape and its routing: a line goes to the file and the
 * console, or to the fallback stream alone when the file can't be opened.
 */
#include "updater/app/updater_log.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>

#include "common/path_text.h"
#include "support/read_file.h"
#include "support/temp_folder.h"

namespace qorvel::updater {
namespace {

using qorvel::testing::readFile;

std::string contentOf(std::FILE* stream) {
    // The log's writes leave the position at the end, and C requires a reposition between writing
    // and reading the same stream.
    std::rewind(stream);
    std::string text;
    // An int keeps EOF distinct from a 0xFF byte.
    for (int c = std::fgetc(stream); c != EOF; c = std::fgetc(stream)) {
        text.push_back(static_cast<char>(c));
    }
    return text;
}

TEST(UpdaterLog, LineFormat) {
    const std::regex shape(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} 开始检查更新)");
    EXPECT_TRUE(std::regex_match(logLine(std::chrono::system_clock::now(), "开始检查更新"), shape));
    // Two digits everywhere but the year, also for single-digit fields; only the zone shifts the hour.
    const auto early = std::chrono::sys_days{std::chrono::year{2026} / 1 / 2} + std::chrono::hours{12} +
                       std::chrono::minutes{3} + std::chrono::seconds{4};
    // The local zone may move the day and the minutes too: 12:03:04 UTC on the 2nd is 02:03:04 on
    // the 3rd at UTC+14.
    const std::regex padded(R"(2026/01/0[1-3] \d{2}:\d{2}:04 x)");
    EXPECT_TRUE(std::regex_match(logLine(early, "x"), padded)) << logLine(early, "x");
}

TEST(UpdaterLog, AppendsToTheFileAndTheConsole) {
    testing::TempFolder temp("updater-log");
    const auto file = temp.write("app_updater.log", "earlier line\n");
    std::FILE* console = std::tmpfile();
    std::FILE* fallback = std::tmpfile();
    {
        UpdaterLog log(utf8Text(file).c_str(), console, fallback);
        log.write("开始检查更新");
    }
    const std::string text = readFile(file);
    EXPECT_THAT(text, ::testing::StartsWith("earlier line\n"));
    EXPECT_THAT(text, ::testing::EndsWith(" 开始检查更新\n"));
    // Past the 13 old bytes, both outputs must match, timestamp included.
    EXPECT_EQ(contentOf(console), text.substr(std::string("earlier line\n").size()));
    EXPECT_EQ(contentOf(fallback), "");
    // The test owns both streams, so it closes them only after the log is gone.
    std::fclose(console);
    std::fclose(fallback);
}

TEST(UpdaterLog, FallsBackToStandardErrorWithoutAFile) {
    testing::TempFolder temp("updater-log");
    std::FILE* console = std::tmpfile();
    std::FILE* fallback = std::tmpfile();
    {
        // The folder "missing" is never created, so the file can't be opened.
        UpdaterLog log(utf8Text(temp.path() / "missing" / "app_updater.log").c_str(), console, fallback);
        log.write("窗口错误");
    }
    EXPECT_THAT(contentOf(fallback), ::testing::EndsWith(" 窗口错误\n"));
    EXPECT_EQ(contentOf(console), "");
    std::fclose(console);
    std::fclose(fallback);
}

}  // namespace
}  // namespace qorvel::updater
