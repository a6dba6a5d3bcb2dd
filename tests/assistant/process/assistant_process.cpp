/*
 * Starts the real assistant for the process tests, watches it from outside and reads what it
 * leaves in its log and under the Run key. The constructor ties the process to a job and a pipe
 * before it lets it run; the other methods then work on the process handle, the pipe and the
 * process id. Windows are found by that id and a class name, which is how waitUntilServing and
 * chooseMenuEntry reach the tray. After a failed start the process handle stays empty, and
 * exitCode, running and terminate allow for that.
 */
#include "assistant/process/assistant_process.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/shell/menu.h"
#include "platform/shell/tray_icon.h"
#include "support/build_output.h"
#include "support/read_file.h"

namespace qorvel::testing {
namespace {

using namespace std::chrono_literals;

constexpr const wchar_t* runKey = LR"(Software\Microsoft\Windows\CurrentVersion\Run)";
constexpr const wchar_t* runValueName = L"kiruAi";

// Travels through EnumWindows as its LPARAM: the first two fields say what to look for, `found`
// brings the answer back and stays null without a match.
struct Search {
    DWORD process;
    const wchar_t* className;
    HWND found = nullptr;
};

BOOL CALLBACK matchWindow(HWND window, LPARAM lParam) {
    auto* search = reinterpret_cast<Search*>(lParam);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    wchar_t className[64] = {};
    GetClassNameW(window, className, 64);
    // The class name alone is not enough, since a second assistant running at the same time has
    // windows of the same classes.
    if (owner == search->process && std::wstring_view(className) == search->className) {
        search->found = window;
        // FALSE ends the enumeration, so the first match is kept.
        return FALSE;
    }
    return TRUE;
}

}  // namespace

std::vector<nlohmann::json> logEvents(const std::filesystem::path& folder) {
    std::vector<nlohmann::json> events;
    std::istringstream lines(readFile(folder / "app_all_levels_zero.log"));
    for (std::string line; std::getline(lines, line);) {
        // With exceptions switched off, a broken line parses to a discarded value, which is no
        // object and so drops out below.
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object()) {
            events.push_back(std::move(event));
        }
    }
    return events;
}

bool logHas(const std::filesystem::path& folder, const std::string& message) {
    return std::ranges::any_of(logEvents(folder), [&](const nlohmann::json& event) {
        return event.value("message", "") == message;
    });
}

std::optional<RunValue> readRunValue() {
    RunValue value;
    DWORD size = 0;
    // The first call passes no buffer and only learns the size. RRF_NOEXPAND keeps an expandable
    // string as stored, so that writeRunValue can put back the same bytes.
    if (RegGetValueW(HKEY_CURRENT_USER, runKey, runValueName, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr,
                     &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    value.bytes.resize(size);
    if (RegGetValueW(HKEY_CURRENT_USER, runKey, runValueName, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                     value.bytes.data(), &size) != ERROR_SUCCESS) {
        return std::nullopt;
    }
    // The second call reports the bytes it really delivered, which may be fewer than the first one
    // announced.
    value.bytes.resize(size);
    return value;
}

void writeRunValue(const std::optional<RunValue>& value) {
    if (value) {
        EXPECT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, runKey, runValueName, value->type, value->bytes.data(),
                                  static_cast<DWORD>(value->bytes.size())),
                  ERROR_SUCCESS);
    } else {
        // The result is not checked, because a value that is already missing is the state asked
        // for.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, runKey, runValueName);
    }
}

bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The condition is tested before the deadline, so it runs at least once even with a limit of
    // zero. The wait can exceed the limit by one sleep and the time `done` takes.
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

std::filesystem::path builtAssistant() {
    return buildOutput(QORVEL_ASSISTANT_EXE);
}

AssistantProcess::AssistantProcess(const std::filesystem::path& program,
                                   const std::filesystem::path& workingDirectory) {
    // Whatever happens to the test, its job takes the assistant down with it.
    job_.reset(CreateJobObjectW(nullptr, nullptr));
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits));

    SECURITY_ATTRIBUTES inheritable{sizeof(inheritable), nullptr, TRUE};
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        ADD_FAILURE() << "no pipe: " << GetLastError();
        return;
    }
    outputPipe_.reset(readEnd);
    // This copy of the write end closes when the constructor returns. If it stayed open, output()
    // would never see the end of the pipe.
    const win32::UniqueHandle childOutput(writeEnd);
    // The pipe was created with both ends inheritable; the child is to get the write end only.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    const win32::UniqueHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING,
                                              0, nullptr));

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nul.get();
    startup.hStdOutput = childOutput.get();
    startup.hStdError = nul.get();
    // CreateProcessW may write into the command line, so it needs a buffer of its own. The quotes
    // keep a path with blanks together as one argument.
    std::wstring commandLine = L"\"" + program.wstring() + L"\"";
    PROCESS_INFORMATION info{};
    // Suspended until it is in the job, so that no code of the assistant runs, and no child
    // process starts, outside it.
    if (!CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE, CREATE_SUSPENDED,
                        nullptr, workingDirectory.c_str(), &startup, &info)) {
        ADD_FAILURE() << "cannot start " << program.string() << ": " << GetLastError();
        return;
    }
    process_.reset(info.hProcess);
    const win32::UniqueHandle thread(info.hThread);
    id_ = info.dwProcessId;
    AssignProcessToJobObject(job_.get(), process_.get());
    ResumeThread(thread.get());
}

AssistantProcess::~AssistantProcess() {
    terminate();
}

void AssistantProcess::terminate() {
    if (process_ && running()) {
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), 10000);
    }
}

std::optional<DWORD> AssistantProcess::exitCode(std::chrono::milliseconds limit) {
    // Nothing is returned both for a process that never started and for one still running at the
    // limit; in the second case the call can be repeated.
    if (!process_ ||
        WaitForSingleObject(process_.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0) {
        return std::nullopt;
    }
    DWORD code = 0;
    GetExitCodeProcess(process_.get(), &code);
    return code;
}

bool AssistantProcess::running() const {
    return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT;
}

std::string AssistantProcess::output() {
    std::string text;
    char buffer[512];
    DWORD read = 0;
    // Reading blocks until data comes or the last write end closes, which makes ReadFile fail and
    // ends the loop. Text of 700 bytes already in the pipe comes as 512 and 188. What was read is
    // gone from the pipe, so a second call returns nothing.
    while (ReadFile(outputPipe_.get(), buffer, sizeof(buffer), &read, nullptr) && read > 0) {
        text.append(buffer, read);
    }
    return text;
}

HWND AssistantProcess::findWindow(const wchar_t* className) const {
    Search search{id_, className};
    EnumWindows(matchWindow, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

bool AssistantProcess::waitUntilServing(std::chrono::milliseconds limit) {
    return waitUntil(
        [this] {
            const HWND tray = findWindow(shell::trayWindowClassName);
            DWORD_PTR ignored = 0;
            return tray != nullptr &&
                   SendMessageTimeoutW(tray, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored) != 0;
        },
        limit);
}

void AssistantProcess::chooseMenuEntry(std::size_t index) const {
    // Posted, not sent: the call returns before the assistant has acted, so wait with exitCode
    // afterwards. The tray window must exist by then, which waitUntilServing establishes.
    PostMessageW(findWindow(shell::trayWindowClassName), WM_COMMAND, shell::Menu::commandId(index), 0);
}

}  // namespace qorvel::testing
