// The assistant as a whole, started as the user would, in a folder of its own per test.

// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
// clang-format on

#include "assistant/process/assistant_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/shell/tray_icon.h"
#include "platform/shell/window.h"
#include "platform/win32_fixtures.h"
#include "shell/notification_area.h"

namespace qorvel::testing {
namespace {

using namespace std::chrono_literals;

// A refused start both prints this text and logs it as a warning; expectRefused checks the two
// against it.
constexpr const char* refusal = "程序已经在运行中，禁止重复启动";
// The position of the quit entry in the tray menu; it must change with the order of the entries.
constexpr std::size_t exitEntry = 1;

struct LogLine {
    std::string level;
    std::string message;
    std::string error;
};

std::vector<LogLine> readLog(const std::filesystem::path& folder) {
    std::vector<LogLine> lines;
    for (const auto& event : logEvents(folder)) {
        // A field the event lacks becomes an empty string, so the tests can compare without
        // checking for it first.
        lines.push_back({event.value("level", ""), event.value("message", ""), event.value("error", "")});
    }
    return lines;
}

// Keeps order and repetitions, since the tests compare sequences and count how often a message
// occurs.
std::vector<std::string> messagesOf(const std::vector<LogLine>& lines) {
    std::vector<std::string> messages;
    for (const LogLine& line : lines) {
        messages.push_back(line.message);
    }
    return messages;
}

RunValue stringValue(DWORD type, const std::wstring& text) {
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    // The terminator belongs to the stored bytes: "ab" gives (2 + 1) * 2 = 6 bytes. Without it the
    // comparisons with what the assistant wrote would fail.
    return {type, std::vector<BYTE>(bytes, bytes + (text.size() + 1) * sizeof(wchar_t))};
}

// Winsock for the tests that stand on the other side of the guard port.
class Winsock {
public:
    // Windows counts these calls, so objects may overlap as long as each one's WSACleanup follows
    // its own start.
    Winsock() { WSAStartup(MAKEWORD(2, 2), &data_); }
    ~Winsock() { WSACleanup(); }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;

private:
    WSADATA data_{};
};

// The loopback address and port the assistant holds while it runs, in network byte order as the
// socket calls expect.
sockaddr_in guardAddress() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(9565);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

class AssistantTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Checked first, because an assistant already running would have the tests' own copies
        // refused. The assertion leaves SetUp before the registry or the disk is touched.
        ASSERT_TRUE(portIsFree()) << "127.0.0.1:9565 is taken: is an assistant running already?";
        // Each test starts without a value, whatever the user has there; savedRunValue_ has read
        // that one by now.
        writeRunValue(std::nullopt);
        std::filesystem::create_directories(programFolder());
        std::filesystem::copy_file(builtAssistant(), program());
    }

    // The folder with a blank, so that the start-up command needs its quotes.
    [[nodiscard]] std::filesystem::path programFolder() const { return folder.path() / "Office Assistant"; }
    [[nodiscard]] std::filesystem::path program() const { return programFolder() / "qorvel-office-app.exe"; }
    [[nodiscard]] std::wstring command() const { return L"\"" + program().wstring() + L"\""; }

    // Started, with its tray working, its StartApp done and its start-up registration behind it.
    std::unique_ptr<AssistantProcess> startAssistant() {
        // The working directory is the outer folder, not the program's own, and it is there that
        // the tests look for the log.
        auto assistant = std::make_unique<AssistantProcess>(program(), folder.path());
        EXPECT_TRUE(assistant->waitUntilServing(30s)) << "the tray did not come up";
        EXPECT_TRUE(waitUntil([this] { return logHas(folder.path(), "应用程序启动完成"); }, 60s));
        return assistant;
    }

    // Needs the tray window, so the assistant must be serving. A process still running after 15
    // seconds yields no exit code and fails the comparison just as a code other than zero does.
    void quit(AssistantProcess& assistant) {
        assistant.chooseMenuEntry(exitEntry);
        EXPECT_EQ(assistant.exitCode(15s), std::optional<DWORD>(0));
    }

    static bool portIsFree() {
        const Winsock winsock;
        const SOCKET probe = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const sockaddr_in address = guardAddress();
        // Binding succeeds only while nobody holds the port. The probe never listens and is closed
        // at once, so it does not stand in the way of the assistant started next.
        const bool free = bind(probe, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        closesocket(probe);
        return free;
    }

    TempFolder folder;

private:
    // Constructed with the fixture, before SetUp deletes the value, and destroyed after the test
    // body, when the assistants held in its local variables have ended and can no longer overwrite
    // what is restored.
    SavedRunValue savedRunValue_;
};

TEST_F(AssistantTest, RunsStartAppInOrderAndRegistersAtLoginOnce) {
    {
        auto assistant = startAssistant();
        quit(*assistant);
    }
    const std::vector<std::string> startApp{"开始启动应用程序...", "开始初始化共享目录...",
                                            "共享目录初始化完成",  "开始注册共享路径",
                                            "共享路径注册完成",    "开始下载XML文件，文件名: manifest.xml",
                                            "XML文件下载完成",     "开始安装WPS应用",
                                            "WPS应用安装完成",     "应用程序启动完成"};
    auto messages = messagesOf(readLog(folder.path()));
    // Other parts of the assistant log in between, so only the messages of this list are kept.
    // Their order still counts, and a step logged twice still fails, because repetitions are not
    // removed.
    std::erase_if(messages,
                  [&](const std::string& m) { return std::ranges::find(startApp, m) == startApp.end(); });
    EXPECT_EQ(messages, startApp);

    const auto stored = readRunValue();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
    EXPECT_EQ(stored->bytes, stringValue(REG_SZ, command()).bytes);

    // A second start from the same place leaves the value alone and says nothing about it.
    {
        auto assistant = startAssistant();
        quit(*assistant);
    }
    // The log of both starts is counted together: the one event comes from the first start.
    EXPECT_EQ(std::ranges::count(messagesOf(readLog(folder.path())), std::string("已写入开机启动项")), 1);
}

// `found` is a function because the command contains the test's own folder, which does not exist
// yet when the cases are listed.
struct RunValueCase {
    const char* name;
    // The value found at start, made from the assistant's own command; nullopt: no value.
    std::function<std::optional<RunValue>(const std::wstring& command)> found;
    bool rewritten;
};

void PrintTo(const RunValueCase& c, std::ostream* out) {
    *out << c.name;
}

// AssistantTest already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class RunValueTest : public AssistantTest, public ::testing::WithParamInterface<RunValueCase> {};

TEST_P(RunValueTest, IsRewrittenOnlyWhenItDiffersFromTheCommand) {
    const auto found = GetParam().found(command());
    // Must come before the start, since the assistant looks at the value while starting.
    writeRunValue(found);
    {
        auto assistant = startAssistant();
        quit(*assistant);
    }
    const auto stored = readRunValue();
    ASSERT_TRUE(stored);
    if (GetParam().rewritten) {
        EXPECT_EQ(stored->type, static_cast<DWORD>(REG_SZ));
        EXPECT_EQ(stored->bytes, stringValue(REG_SZ, command()).bytes);
        EXPECT_TRUE(logHas(folder.path(), "已写入开机启动项"));
    } else {
        // `found` may be dereferenced here only because each case that expects no rewriting
        // supplies a value; keep to that when adding one.
        EXPECT_EQ(stored->type, found->type);
        EXPECT_EQ(stored->bytes, found->bytes);
        EXPECT_FALSE(logHas(folder.path(), "已写入开机启动项"));
    }
}

std::wstring lowerCased(std::wstring text) {
    // The result is sure to differ from the command, as the folder "Office Assistant" has
    // capitals.
    std::ranges::transform(text, text.begin(), [](wchar_t c) { return static_cast<wchar_t>(towlower(c)); });
    return text;
}

// The text decides, letter case and quotes included. The type matters only if it is no string: an
// expandable string with the right text keeps its type and is not rewritten.
INSTANTIATE_TEST_SUITE_P(
    StartAtLogin, RunValueTest,
    ::testing::Values(
        RunValueCase{"Deleted", [](const std::wstring&) { return std::optional<RunValue>(); }, true},
        RunValueCase{"Moved",
                     [](const std::wstring&) {
                         return stringValue(REG_SZ, L"\"C:\\Old Place\\qorvel-office-app.exe\"");
                     },
                     true},
        RunValueCase{"OtherCase",
                     [](const std::wstring& command) { return stringValue(REG_SZ, lowerCased(command)); },
                     true},
        // Written by a version that stored the path without quotes.
        RunValueCase{"Unquoted",
                     [](const std::wstring& command) {
                         // Drops the first and the last character, the two quotes: a command of 30
                         // characters leaves a path of 28.
                         return stringValue(REG_SZ, command.substr(1, command.size() - 2));
                     },
                     true},
        RunValueCase{"OtherType",
                     [](const std::wstring&) {
                         return RunValue{REG_BINARY, {1, 2, 3}};
                     },
                     true},
        RunValueCase{"ExpandableEqual",
                     [](const std::wstring& command) { return stringValue(REG_EXPAND_SZ, command); }, false}),
    [](const auto& instance) { return std::string(instance.param.name); });

TEST_F(AssistantTest, QuitEntryEndsWithZeroAndRemovesTheIcon) {
    auto assistant = startAssistant();
    // Taken while the assistant runs, because the window can't be looked up once the process has
    // ended; the last check needs the same handle to ask for the icon.
    const HWND tray = assistant->findWindow(shell::trayWindowClassName);
    ASSERT_TRUE(notificationAreaHas(tray));
    quit(*assistant);
    EXPECT_FALSE(notificationAreaHas(tray));
}

TEST_F(AssistantTest, CloseRequestHidesTheWindowAndTheAssistantRunsOn) {
    auto assistant = startAssistant();
    const HWND window = assistant->findWindow(shell::windowClassName);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
    EXPECT_NE(exStyle & WS_EX_TOOLWINDOW, 0U) << "no task-bar button";
    EXPECT_NE(exStyle & WS_EX_TOPMOST, 0U);
    EXPECT_EQ(static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE)) & (WS_CAPTION | WS_THICKFRAME), 0U);

    // The window starts hidden. Without showing it first, the wait below would succeed even if the
    // close request did nothing.
    ShowWindow(window, SW_SHOWNOACTIVATE);
    PostMessageW(window, WM_CLOSE, 0, 0);
    EXPECT_TRUE(waitUntil([window] { return !IsWindowVisible(window); }, 5s));
    // Tells hiding from destroying, as a destroyed window would not count as visible either.
    EXPECT_TRUE(IsWindow(window));
    EXPECT_TRUE(assistant->waitUntilServing(5s));
    quit(*assistant);
}

void expectRefused(AssistantProcess& second, const std::filesystem::path& folder) {
    // Waiting comes first: output() reads until the process has closed its end of the pipe.
    EXPECT_EQ(second.exitCode(20s), std::optional<DWORD>(0));
    std::string printed = second.output();
    // The line may end in "\n" or "\r\n", depending on the mode of the output stream.
    while (!printed.empty() && (printed.back() == '\n' || printed.back() == '\r')) {
        printed.pop_back();
    }
    EXPECT_EQ(printed, refusal);
    const auto lines = readLog(folder);
    // Exactly one line, so `folder` must hold no log from another start. It also shows that the
    // refused process did not go on to StartApp.
    ASSERT_EQ(lines.size(), 1U);
    EXPECT_EQ(lines[0].level, "warn");
    EXPECT_EQ(lines[0].message, refusal);
    EXPECT_NE(lines[0].error.find("127.0.0.1:9565"), std::string::npos) << lines[0].error;
}

TEST_F(AssistantTest, SecondStartIsRefusedWhileTheFirstRuns) {
    auto first = startAssistant();
    // A folder of its own, because the log of the first assistant already has many lines and
    // expectRefused accepts just one.
    TempFolder secondFolder;
    AssistantProcess second(program(), secondFolder.path());
    expectRefused(second, secondFolder.path());
    EXPECT_TRUE(first->running());
    quit(*first);
}

// No other assistant runs here, which shows that the port decides, not a search for a process or
// window.
TEST_F(AssistantTest, PortHeldByAnotherProgramRefusesTheStart) {
    Winsock winsock;
    const SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    const sockaddr_in address = guardAddress();
    ASSERT_EQ(bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(listen(other, 1), 0);

    AssistantProcess assistant(program(), folder.path());
    expectRefused(assistant, folder.path());
    closesocket(other);
}

TEST_F(AssistantTest, GuardPortClosesEachConnectionWithNothingSent) {
    auto assistant = startAssistant();
    Winsock winsock;
    // The second round shows that the guard goes on accepting after it has closed a connection.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const SOCKET client = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        const DWORD fiveSeconds = 5000;
        // Keeps recv from blocking forever if the guard never closes; it then returns an error
        // instead of 0.
        setsockopt(client, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&fiveSeconds),
                   sizeof(fiveSeconds));
        const sockaddr_in address = guardAddress();
        ASSERT_EQ(connect(client, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
        char buffer[16];
        // Zero means the other side closed in order without sending a byte; data would give a
        // positive count, a reset or timeout -1.
        EXPECT_EQ(recv(client, buffer, sizeof(buffer), 0), 0)
            << "expected an orderly close, got " << WSAGetLastError();
        closesocket(client);
    }
    EXPECT_TRUE(assistant->running());
    quit(*assistant);
}

}  // namespace
}  // namespace qorvel::testing
