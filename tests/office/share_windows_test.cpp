// The share set-up with real child processes: stand-ins of powershell, net and runas in the system
// folder, and copies of them first on PATH that must never run.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "assistant/office/share.h"
#include "assistant/office/share_listing.h"
#include "common/path_text.h"
#include "fakes/log/log_recorder.h"
#include "office/support/standin_tools.h"
#include "support/temp_folder.h"

namespace qorvel {
namespace {

using namespace std::chrono_literals;
using log::Level;
using nlohmann::json;
using testing::consoleAnswer;
using testing::EventSummary;
using testing::toolAnswer;

const std::vector<std::string> listingArguments{"-NoProfile", "-NonInteractive", "-Command",
                                                std::string(shareListingScript)};

std::string systemNet() {
    return utf8Text(testing::StandInTools::systemPlace("net"));
}

// The elevated run of net as PowerShell gets it, by net's full path.
std::vector<std::string> elevatedNet(const std::string& quotedArguments) {
    // quotedArguments comes with its PowerShell quotes, as in "'share publicShare /delete /y'",
    // while net's path is quoted here. -Wait keeps PowerShell running until net has ended, so a
    // listing taken afterwards sees its result.
    return {"-NoProfile", "-NonInteractive", "-Command",
            "Start-Process -FilePath '" + systemNet() + "' -ArgumentList " + quotedArguments +
                " -Verb RunAs -Wait -WindowStyle Hidden"};
}

// Builds an array even for one share, because InitShareDirectory treats a bare object as
// unreadable JSON (the SingleObject case below).
json listing(const std::vector<std::pair<std::string, std::string>>& shares) {
    json entries = json::array();
    for (const auto& [name, path] : shares) {
        entries.push_back({{"Name", name}, {"Path", path}});
    }
    return toolAnswer(entries.dump(2));
}

class ShareTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testing::runsUnderWine()) {
            GTEST_SKIP() << "the stand-ins replace programs of the system folder: only in a Wine prefix";
        }
        ShareDirectoryPath.clear();
        tools.emplace();
    }
    void TearDown() override {
        ShareDirectoryPath.clear();
        if (tools) {
            EXPECT_EQ(tools->runsOutsideTheSystemFolder(), std::vector<std::filesystem::path>{});
        }
    }

    // app is read when setup() is called and copied into the lambda, so a test that changes app
    // must do so first. One limit serves both ordinary and elevated runs.
    [[nodiscard]] ShareSetup setup(std::chrono::milliseconds timeLimit = 30s) const {
        return ShareSetup({
            .run = platform::runConsoleTool,
            .executablePath =
                [program = app / "qorvel-office-app.exe"] { return Result<std::filesystem::path>(program); },
            .toolTimeLimit = timeLimit,
            .elevatedTimeLimit = timeLimit,
        });
    }

    // The catalog folder's text as the program passes it, single quotes doubled for PowerShell.
    [[nodiscard]] std::string netArguments() const {
        return "share publicShare=\"" + utf8Text(catalog) + "\" /grant:Everyone,read";
    }

    testing::TempFolder temp{"qorvel-share"};
    std::filesystem::path app = temp.path() / "app";
    std::filesystem::path catalog = app / "share";
    std::optional<testing::StandInTools> tools;
    testing::LogRecorder recorder;
};

TEST_F(ShareTest, AnExistingShareWithItsFolderIsTakenAsItIs) {
    const auto elsewhere = temp.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // IPC$ has an empty path and is passed over. The folder listed for publicShare exists, so its
    // path is taken although it is not the one beside the program.
    tools->script({{"powershell", {listing({{"IPC$", ""}, {"publicShare", utf8Text(elsewhere)}})}}});

    ASSERT_TRUE(setup().InitShareDirectory());
    EXPECT_EQ(ShareDirectoryPath, utf8Text(elsewhere));
    const auto calls = tools->calls();
    ASSERT_EQ(calls.size(), 1U);
    EXPECT_EQ(calls[0].tool, "powershell");
    EXPECT_EQ(calls[0].args, listingArguments);
    EXPECT_FALSE(std::filesystem::exists(catalog));
    EXPECT_TRUE(recorder.events().empty());
}

// Windows PowerShell writes its listing in the console's code page: GBK on Chinese Windows.
TEST_F(ShareTest, AListingInGbkFindsTheShareOfAChineseFolder) {
    const auto chinese = temp.path() / u8"用户张伟" / u8"共享目录";
    std::filesystem::create_directories(chinese);
    tools->script({{"powershell",
                    {toolAnswer(json::array({{{"Name", "IPC$"}, {"Path", ""}},
                                             {{"Name", "publicShare"}, {"Path", utf8Text(chinese)}}})
                                    .dump(2),
                                0, true)}}});

    ASSERT_TRUE(setup().InitShareDirectory());
    EXPECT_EQ(ShareDirectoryPath, utf8Text(chinese));
    EXPECT_EQ(tools->toolsRun(), std::vector<std::string>{"powershell"});
    EXPECT_FALSE(std::filesystem::exists(catalog));
    EXPECT_TRUE(recorder.events().empty());
}

// The script asks for UTF-8, so a user name outside GBK comes through; a profile that prints would
// spoil the listing (the stand-in prints one unless told -NoProfile).
TEST_F(ShareTest, AListingInUtf8FindsAFolderWhoseNameGbkLacks) {
    const auto outsideGbk = temp.path() / u8"用户䶮😀" / u8"共享";
    std::filesystem::create_directories(outsideGbk);
    tools->script({{"powershell",
                    {consoleAnswer(json::array({{{"Name", "IPC$"}, {"Path", ""}},
                                                {{"Name", "publicShare"}, {"Path", utf8Text(outsideGbk)}}})
                                       .dump(2))}}});

    ASSERT_TRUE(setup().InitShareDirectory());
    EXPECT_EQ(ShareDirectoryPath, utf8Text(outsideGbk));
    EXPECT_EQ(tools->toolsRun(), std::vector<std::string>{"powershell"});
    // Had a character turned into '?', the listing would have logged the warning of the next test;
    // no event means the whole name came through.
    EXPECT_TRUE(recorder.events().empty());
}

// A PowerShell that ignores the script's encoding writes '?' for what GBK lacks; a listing may also hold
// what could not be decoded. Such a path can't be checked, so the share is kept and taken to be the one
// beside the program: no removal, no consent prompt.
TEST_F(ShareTest, AListedPathThatLostCharactersKeepsTheShare) {
    struct Case {
        const char* name;
        json answer;
    };
    const std::string outsideGbk = utf8Text(temp.path() / u8"用户䶮" / "share");
    const Case cases[] = {
        {"written in GBK",
         toolAnswer(json::array({{{"Name", "publicShare"}, {"Path", outsideGbk}}}).dump(), 0, true)},
        {"undecodable", listing({{"publicShare", "C:\\Users\\\uFFFD\\share"}})},
        {"question mark", listing({{"publicShare", "C:\\Users\\?\\share"}})},
    };
    for (const Case& c : cases) {
        tools.emplace();
        recorder.clear();
        tools->script({{"powershell", {c.answer}}});

        ASSERT_TRUE(setup().InitShareDirectory()) << c.name;
        EXPECT_EQ(ShareDirectoryPath, utf8Text(catalog)) << c.name;
        // A single run means that neither the removal nor a new share was attempted.
        EXPECT_EQ(tools->toolsRun(), std::vector<std::string>{"powershell"}) << c.name;
        const auto events = recorder.events();
        ASSERT_EQ(events.size(), 1U) << c.name;
        EXPECT_EQ(events[0].level, Level::warn) << c.name;
        EXPECT_EQ(events[0].message, "共享路径含有无法识别的字符，保留共享") << c.name;
        EXPECT_TRUE(lostCharacters(events[0].fields.value("共享路径", ""))) << c.name;
        EXPECT_EQ(tools->runsOutsideTheSystemFolder(), std::vector<std::filesystem::path>{}) << c.name;
    }
}

TEST_F(ShareTest, AShareWhoseFolderIsGoneIsRemovedAndMadeAgain) {
    const std::string gone = utf8Text(temp.path() / "gone");
    // The four answers of powershell are, in turn, a listing whose folder is gone, the elevated
    // removal, a listing without publicShare, and the check after net has made the share. The
    // third holds IPC$ because an empty list would send the lookup on to net share.
    tools->script({{"powershell",
                    {listing({{"publicShare", gone}}), toolAnswer(""), listing({{"IPC$", ""}}),
                     listing({{"publicShare", utf8Text(catalog)}})}},
                   {"net", {toolAnswer("命令成功完成。", 0, true)}}});

    ASSERT_TRUE(setup().InitShareDirectory());
    EXPECT_EQ(ShareDirectoryPath, utf8Text(catalog));
    EXPECT_TRUE(std::filesystem::is_directory(catalog));
    EXPECT_EQ(tools->toolsRun(),
              (std::vector<std::string>{"powershell", "powershell", "powershell", "net", "powershell"}));
    const auto calls = tools->calls();
    EXPECT_EQ(calls[1].args, elevatedNet("'share publicShare /delete /y'"));
    // The program's name comes first in the command line, so its end is what is compared. The raw
    // text keeps the quotes around the folder, which the split arguments do not show.
    EXPECT_TRUE(calls[3].commandLine.ends_with(" " + netArguments())) << calls[3].commandLine;
    EXPECT_EQ(recorder.summaries(),
              (std::vector<EventSummary>{{Level::warn, "共享文件夹不存在，需要删除共享记录并重新创建", ""},
                                         {Level::info, "共享不存在", ""}}));
    EXPECT_EQ(recorder.events()[0].fields.value("共享路径", ""), gone);
}

struct FallbackCase {
    const char* name;
    json listingAnswer;
    std::vector<std::string> logged;  // the listing's events before the fallback
    friend void PrintTo(const FallbackCase& testCase, std::ostream* out) { *out << testCase.name; }
};

class Fallback : public ShareTest, public ::testing::WithParamInterface<FallbackCase> {};

// net share lists publicShare with D:\目录 as its resource, but that path is not used: the lookup
// takes just the fact that the name is there and assumes the folder beside the program, without
// creating it.
TEST_P(Fallback, NetShareDecidesAndTheFolderBesideTheProgramIsTakenUnmade) {
    tools->script(
        {{"powershell", {GetParam().listingAnswer}},
         {"net",
          {toolAnswer("共享名       资源                            注解\r\n\r\npublicShare  D:\\目录\r\n"
                      "命令成功完成。\r\n",
                      0, true)}}});

    ASSERT_TRUE(setup().InitShareDirectory());
    EXPECT_EQ(ShareDirectoryPath, utf8Text(catalog));
    EXPECT_FALSE(std::filesystem::exists(catalog));
    EXPECT_EQ(tools->toolsRun(), (std::vector<std::string>{"powershell", "net"}));
    EXPECT_EQ(tools->calls()[1].args, std::vector<std::string>{"share"});
    EXPECT_EQ(recorder.messages(), GetParam().logged);
}

// The first four listings cannot be used and log one message each; null and [] are readable but
// empty and log nothing. All six lead to net share, unlike a list that holds other shares, which
// is enough to tell that publicShare is missing.
INSTANTIATE_TEST_SUITE_P(
    Listings, Fallback,
    ::testing::Values(FallbackCase{"Failed",
                                   toolAnswer("'powershell' 不是内部或外部命令", 1, true),
                                   {"使用PowerShell获取共享信息失败"}},
                      FallbackCase{"SingleObject",
                                   toolAnswer(R"({"Name": "publicShare", "Path": "D:\\x"})"),
                                   {"解析共享信息JSON失败"}},
                      FallbackCase{"Empty", toolAnswer(""), {"解析共享信息JSON失败"}},
                      FallbackCase{"TextAfterTheList",
                                   toolAnswer(R"([{"Name": "publicShare", "Path": "D:\\x"}])"
                                              "\r\nWrite-Output : 管道已停止。\r\n"),
                                   {"解析共享信息JSON失败"}},
                      FallbackCase{"Null", toolAnswer("null"), {}},
                      FallbackCase{"EmptyList", toolAnswer("[]"), {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ShareTest, WithoutTheProgramsPathNothingIsMadeAndTheErrorNamesItOnce) {
    tools->script({{"powershell", {toolAnswer("[]")}}, {"net", {toolAnswer("没有共享。", 0, true)}}});
    // As the platform reports it, with its own context.
    const Error noPath("获取程序路径失败", Error("拒绝访问。 (5)"));
    ShareSetup withoutPath(
        {.executablePath = [&] { return Result<std::filesystem::path>(std::unexpected(noPath)); },
         .toolTimeLimit = 30s});

    const Status status = withoutPath.InitShareDirectory();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "获取程序路径失败: 拒绝访问。 (5)");
    EXPECT_TRUE(ShareDirectoryPath.empty());
    EXPECT_EQ(tools->toolsRun(), (std::vector<std::string>{"powershell", "net"}));
    EXPECT_EQ(
        recorder.summaries(),
        (std::vector<EventSummary>{{Level::error, "获取程序路径失败", "获取程序路径失败: 拒绝访问。 (5)"}}));
}

TEST_F(ShareTest, NamesDifferingInCaseDoNotCountAndASilentMethodTwoIsNotEnough) {
    const auto elsewhere = temp.path() / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    // Every listing shows only the wrongly cased name; both creation methods end without complaint.
    tools->script({{"powershell",
                    {listing({{"PublicShare", utf8Text(elsewhere)}, {"PUBLICSHARE", utf8Text(elsewhere)}})}},
                   {"net", {toolAnswer("")}}});

    const Status status = setup().InitShareDirectory();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(), "创建共享失败: 共享似乎未成功创建，请检查权限或手动创建共享");
    // The path is filled in although the set-up failed, so a filled path alone does not show that
    // the share exists.
    EXPECT_EQ(ShareDirectoryPath, utf8Text(catalog));
    EXPECT_TRUE(std::filesystem::is_directory(catalog));
    // Two listings come before the creation, then net share as method one, a listing that still
    // lacks the share, the elevated PowerShell run as method two and a last listing. The four
    // listings give the four 共享不存在 below. runas is not tried, because method two ended with exit
    // code 0.
    EXPECT_EQ(tools->toolsRun(), (std::vector<std::string>{"powershell", "powershell", "net", "powershell",
                                                           "powershell", "powershell"}));
    const std::vector<std::string> expected{"共享不存在",
                                            "共享不存在",
                                            "共享不存在",
                                            "共享不存在",
                                            "共享似乎未成功创建，请检查权限或手动创建共享",
                                            "创建共享失败",
                                            "设置共享失败"};
    EXPECT_EQ(recorder.messages(), expected);
}

TEST_F(ShareTest, BlanksAndQuotesInTheFolderReachTheToolsUnchanged) {
    app = temp.path() / u8"my app's \u2018folder\u2019";
    catalog = app / "share";
    // Three quotes are doubled: the ASCII apostrophe and both curly ones. The temporary folder's
    // part is used as it stands, so it must hold no quotes itself.
    const std::string doubled = utf8Text(temp.path()) + "\\my app''s \u2018\u2018folder\u2019\u2019\\share";
    const std::string refusal = "系统发生 5 错误。\r\n\r\n拒绝访问。\r\n";
    // Each [] sends a lookup on to net share, so net's first two answers belong to the two lookups
    // and its third, the refusal with exit code 2, to the direct creation. The third answer of
    // powershell is for the elevated run, the fourth for the final check.
    tools->script({{"powershell",
                    {toolAnswer("[]"), toolAnswer("[]"), toolAnswer(""),
                     listing({{"publicShare", utf8Text(catalog)}})}},
                   {"net",
                    {toolAnswer("没有共享。", 0, true), toolAnswer("没有共享。", 0, true),
                     toolAnswer(refusal, 2, true)}}});

    ASSERT_TRUE(setup().InitShareDirectory());
    EXPECT_EQ(ShareDirectoryPath, utf8Text(catalog));
    EXPECT_EQ(tools->toolsRun(), (std::vector<std::string>{"powershell", "net", "powershell", "net", "net",
                                                           "powershell", "powershell"}));
    const auto calls = tools->calls();
    // After splitting, the folder has lost its outer quotes but is still one argument despite the
    // blank. Its single quotes are not doubled, since no PowerShell is involved in this call.
    EXPECT_EQ(calls[4].args, (std::vector<std::string>{"share", "publicShare=" + utf8Text(catalog),
                                                       "/grant:Everyone,read"}));
    EXPECT_TRUE(calls[4].commandLine.ends_with(" " + netArguments())) << calls[4].commandLine;
    EXPECT_EQ(calls[5].args, elevatedNet("'share publicShare=\"" + doubled + "\" /grant:Everyone,read'"));
    const auto events = recorder.summaries();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].level, Level::warn);
    EXPECT_EQ(events[0].message, "直接使用net share命令失败: " + refusal);
    EXPECT_EQ(events[0].error, "程序以退出码 2 结束");
}

TEST_F(ShareTest, WhenEveryMethodFailsTheUserIsToldToShareByHand) {
    const std::string cancelled = "Start-Process : 操作已被用户取消。";
    const std::string badPassword = "RUNAS 错误: 无法运行 - net\r\n1326: 用户名或密码不正确。\r\n";
    // Listings that hold IPC$ keep net out of the lookups, so its answer goes to the direct
    // creation. Exit codes 2, 1 and 1 then fail the three methods in turn, and no check listing
    // follows a failed method.
    tools->script(
        {{"powershell", {listing({{"IPC$", ""}}), listing({{"IPC$", ""}}), toolAnswer(cancelled, 1, true)}},
         {"net", {toolAnswer("", 2)}},
         {"runas", {toolAnswer(badPassword, 1, true)}}});

    const Status status = setup().InitShareDirectory();
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text(),
              "创建共享失败: 所有创建共享方法均失败，请手动创建共享或以管理员身份运行程序");
    EXPECT_EQ(tools->toolsRun(),
              (std::vector<std::string>{"powershell", "powershell", "net", "powershell", "runas"}));
    // runas gets the whole command as one argument, so the quotes around net's path and around the
    // folder have to survive inside it.
    EXPECT_EQ(tools->calls()[4].args,
              (std::vector<std::string>{"/user:Administrator", "\"" + systemNet() + "\" " + netArguments()}));
    // The failed direct attempt is a warning, the failed elevated ones are errors. net printed
    // nothing, so its message ends after the colon. The last event carries the text of the one
    // before it, with 创建共享失败 put in front.
    const std::vector<EventSummary> expected{
        {Level::info, "共享不存在", ""},
        {Level::info, "共享不存在", ""},
        {Level::warn, "直接使用net share命令失败: ", "程序以退出码 2 结束"},
        {Level::error, "PowerShell命令执行错误: 程序以退出码 1 结束\n输出: " + cancelled,
         "程序以退出码 1 结束"},
        {Level::error, "Runas命令执行错误: 程序以退出码 1 结束\n输出: " + badPassword, "程序以退出码 1 结束"},
        {Level::error, "创建共享失败", "所有创建共享方法均失败，请手动创建共享或以管理员身份运行程序"},
        {Level::error, "设置共享失败",
         "创建共享失败: 所有创建共享方法均失败，请手动创建共享或以管理员身份运行程序"},
    };
    EXPECT_EQ(recorder.summaries(), expected);
}

TEST_F(ShareTest, AFailedRemovalIsLoggedWithItsOutput) {
    const std::string denied = "拒绝访问。";
    // The removal ends with exit code 1, but the set-up goes on to the next lookup. That one lists
    // publicShare, so nothing is created and the status is a success.
    tools->script({{"powershell",
                    {listing({{"publicShare", utf8Text(temp.path() / "gone")}}), toolAnswer(denied, 1, true),
                     listing({{"publicShare", utf8Text(catalog)}})}}});

    ASSERT_TRUE(setup().InitShareDirectory());
    EXPECT_EQ(tools->toolsRun(), (std::vector<std::string>{"powershell", "powershell", "powershell"}));
    // This text is logged twice: as the message of the failed run, then as the error of the step
    // that needed it.
    const std::string removal = "删除共享失败: 程序以退出码 1 结束\n输出: " + denied;
    const std::vector<EventSummary> expected{
        {Level::warn, "共享文件夹不存在，需要删除共享记录并重新创建", ""},
        {Level::error, removal, "程序以退出码 1 结束"},
        {Level::error, "删除共享记录失败", removal},
        {Level::info, "共享已存在，无需重新创建", ""},
    };
    EXPECT_EQ(recorder.summaries(), expected);
}

TEST_F(ShareTest, AToolThatNeverEndsIsStoppedAtItsTimeLimit) {
    // The listing would run far beyond the 1 second limit; once it is stopped, the set-up goes on
    // as after a failed listing. The bare name in net's output is enough for the share to be
    // found.
    tools->script({{"powershell", {toolAnswer("", 0, false, 60'000)}}, {"net", {toolAnswer("publicShare")}}});

    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(setup(1s).InitShareDirectory());
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    EXPECT_EQ(ShareDirectoryPath, utf8Text(catalog));
    const auto events = recorder.events();
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].message, "使用PowerShell获取共享信息失败");
    EXPECT_EQ(events[0].error(), "程序运行超过 1000 毫秒，已被终止");
}

}  // namespace
}  // namespace qorvel
