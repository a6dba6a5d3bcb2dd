#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <vector>

#include "common/command_line.h"
#include "platform/win32/error.h"
#include "platform/win32/handle.h"
#include "platform/win32/program_search.h"
#include "platform/win32/wide.h"

namespace qorvel::platform {
namespace {

using Clock = std::chrono::steady_clock;
using win32::lastError;
using win32::toUtf8;
using win32::toWide;
using win32::UniqueHandle;

static_assert(createNoWindow == CREATE_NO_WINDOW);

constexpr DWORD pipeBufferSize = 64 * 1024;
// Output still arriving this long after the tool ended comes from a process it left behind holding the
// pipe; waiting for that one could take forever.
constexpr std::chrono::seconds drainAfterExit{2};
// Longer limits are as good as none, and keep the deadline's arithmetic from overflowing.
constexpr std::chrono::hours longestTimeLimit{24 * 365};

struct StdHandles {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

Result<UniqueHandle> openNullDevice(DWORD access) {
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    UniqueHandle device(CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!device) {
        return std::unexpected(lastError("打开空设备失败"));
    }
    return device;
}

struct OutputPipe {
    UniqueHandle readEnd;   // ours, not inheritable
    UniqueHandle writeEnd;  // the child's standard output and error
};

std::wstring uniquePipeName() {
    static std::atomic<unsigned long> counter{0};
    return L"\\\\.\\pipe\\qorvel-output-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter);
}

// A named pipe rather than an anonymous one: only those can be read with overlapped I/O, which lets one
// thread wait for output and for the end of the process at the same time.
Result<OutputPipe> createOutputPipe() {
    const std::wstring name = uniquePipeName();
    OutputPipe pipe;
    pipe.readEnd.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, pipeBufferSize,
        pipeBufferSize, 0, nullptr));
    if (!pipe.readEnd) {
        return std::unexpected(lastError("创建输出管道失败"));
    }
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    pipe.writeEnd.reset(CreateFileW(name.c_str(), GENERIC_WRITE | FILE_READ_ATTRIBUTES, 0, &inheritable,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.writeEnd) {
        return std::unexpected(lastError("打开输出管道失败"));
    }
    return pipe;
}

// What a child gets beyond CreateProcessW's own arguments: the handles it inherits, and only those
// (otherwise it would get every inheritable handle of this process, among them the pipes of other
// children, whose readers would then wait for this child too), and the job it starts in, if any. The
// job is given at creation, so no child runs a moment outside it.
class ChildAttributes {
public:
    ChildAttributes(std::vector<HANDLE> handles, HANDLE job) : handles_(std::move(handles)), job_(job) {}
    ~ChildAttributes() {
        if (initialized_) {
            DeleteProcThreadAttributeList(list());
        }
    }
    ChildAttributes(const ChildAttributes&) = delete;
    ChildAttributes& operator=(const ChildAttributes&) = delete;

    Status init() {
        const DWORD count = job_ != nullptr ? 2 : 1;
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, count, 0, &size);  // only asks for the size
        storage_.resize(size);
        if (!InitializeProcThreadAttributeList(list(), count, 0, &size)) {
            return std::unexpected(lastError("准备子进程属性失败"));
        }
        initialized_ = true;
        if (!UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                       handles_.size() * sizeof(HANDLE), nullptr, nullptr)) {
            return std::unexpected(lastError("设置子进程继承的句柄失败"));
        }
        if (job_ != nullptr && !UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_JOB_LIST, &job_,
                                                          sizeof(job_), nullptr, nullptr)) {
            return std::unexpected(lastError("设置子进程的作业失败"));
        }
        return {};
    }

    LPPROC_THREAD_ATTRIBUTE_LIST list() {
        return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    }

private:
    std::vector<HANDLE> handles_;  // the attribute list points into this
    HANDLE job_;                   // and into this
    std::vector<std::byte> storage_;
    bool initialized_ = false;
};

// The job of the console tools: it ends them when this process ends, however it ends, since the system
// closes the last handle then. Nothing when the system gives no such job; the tools then run without.
HANDLE toolJob() {
    static const UniqueHandle job = [] {
        UniqueHandle created(CreateJobObjectW(nullptr, nullptr));
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (created && !SetInformationJobObject(created.get(), JobObjectExtendedLimitInformation, &limits,
                                                sizeof(limits))) {
            created.reset();
        }
        return created;
    }();
    return job.get();
}

std::vector<HANDLE> distinctHandles(const StdHandles& handles) {
    std::vector<HANDLE> distinct;
    for (HANDLE handle : {handles.input, handles.output, handles.error}) {
        if (std::find(distinct.begin(), distinct.end(), handle) == distinct.end()) {
            distinct.push_back(handle);
        }
    }
    return distinct;
}

// The found path stands first on the command line as well: for a batch file Windows hands the command line
// to the command interpreter, which would otherwise look the name up again, current directory first.
Result<std::wstring> commandLine(const ConsoleCommand& command, const std::wstring& programPath) {
    std::vector<std::string> arguments{toUtf8(programPath)};
    if (!command.argumentText) {
        arguments.insert(arguments.end(), command.args.begin(), command.args.end());
        return toWide(buildCommandLine(arguments));
    }
    if (!command.args.empty()) {
        return fail("参数列表和参数文本只能给出一个");
    }
    return toWide(buildCommandLine(arguments) + " " + *command.argumentText);
}

// What CreateProcessW gets besides the standard handles.
struct Launch {
    std::wstring program;  // the full path, also the application name
    std::wstring commandLine;
    DWORD creationFlags = 0;
    bool hidden = true;
    std::wstring workingDirectory;  // empty: the current one
    HANDLE job = nullptr;           // none: the child stays in this process's job, if any
};

Result<UniqueHandle> createProcess(Launch launch, const StdHandles& stdHandles) {
    ChildAttributes attributes(distinctHandles(stdHandles), launch.job);
    if (auto status = attributes.init(); !status) {
        return std::unexpected(status.error());
    }
    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | (launch.hidden ? STARTF_USESHOWWINDOW : 0);
    startup.StartupInfo.wShowWindow = SW_HIDE;
    startup.StartupInfo.hStdInput = stdHandles.input;
    startup.StartupInfo.hStdOutput = stdHandles.output;
    startup.StartupInfo.hStdError = stdHandles.error;
    startup.lpAttributeList = attributes.list();
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(launch.program.c_str(), launch.commandLine.data(), nullptr, nullptr, TRUE,
                        EXTENDED_STARTUPINFO_PRESENT | launch.creationFlags, nullptr,
                        launch.workingDirectory.empty() ? nullptr : launch.workingDirectory.c_str(),
                        &startup.StartupInfo, &info)) {
        const DWORD code = GetLastError();
        return std::unexpected(win32::windowsError("启动程序 " + toUtf8(launch.program) + " 失败", code));
    }
    UniqueHandle thread(info.hThread);
    return UniqueHandle(info.hProcess);
}

Result<std::wstring> toolFolder(const ConsoleCommand& command) {
    if (command.workingDirectory.empty()) {
        return win32::systemFolder();
    }
    return toWide(command.workingDirectory);
}

Result<UniqueHandle> startProcess(const ConsoleCommand& command, const StdHandles& stdHandles) {
    auto program = win32::findProgram(toWide(command.program));
    if (!program) {
        return std::unexpected(program.error());
    }
    auto line = commandLine(command, *program);
    if (!line) {
        return std::unexpected(line.error());
    }
    auto folder = toolFolder(command);
    if (!folder) {
        return std::unexpected(folder.error());
    }
    Launch launch{.program = std::move(*program),
                  .commandLine = std::move(*line),
                  .creationFlags = command.creationFlags | CREATE_NO_WINDOW,
                  .hidden = true,
                  .workingDirectory = std::move(*folder),
                  .job = toolJob()};
    if (launch.job == nullptr) {
        return createProcess(std::move(launch), stdHandles);
    }
    auto process = createProcess(launch, stdHandles);
    if (process) {
        return process;
    }
    // A job this process is in may refuse to hold another one (jobs nest from Windows 8 on, and not
    // under every limit): the tool then runs in this process's job alone.
    launch.job = nullptr;
    return createProcess(std::move(launch), stdHandles);
}

// Reads the pipe with overlapped I/O into `output`, one read at a time, announced by event().
class PipeReader {
public:
    PipeReader(HANDLE pipe, std::string& output) : pipe_(pipe), output_(output) {}
    ~PipeReader() { stop(); }
    PipeReader(const PipeReader&) = delete;
    PipeReader& operator=(const PipeReader&) = delete;

    Status start() {
        event_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!event_) {
            return std::unexpected(lastError("创建事件失败"));
        }
        overlapped_.hEvent = event_.get();
        return readNext();
    }

    [[nodiscard]] HANDLE event() const { return event_.get(); }
    [[nodiscard]] bool finished() const { return finished_; }

    // Takes the read that event() announced and starts the next one.
    Status complete() {
        pending_ = false;
        DWORD count = 0;
        if (!GetOverlappedResult(pipe_, &overlapped_, &count, FALSE)) {
            return endOfStreamOr("读取程序输出失败");
        }
        output_.append(buffer_.data(), count);
        return readNext();
    }

    // Cancels the read under way, keeping what it got; the buffer must not go while the system writes to it.
    void stop() {
        if (!pending_) {
            return;
        }
        pending_ = false;
        CancelIoEx(pipe_, &overlapped_);
        DWORD count = 0;
        if (GetOverlappedResult(pipe_, &overlapped_, &count, TRUE)) {
            output_.append(buffer_.data(), count);
        }
    }

private:
    Status readNext() {
        if (ReadFile(pipe_, buffer_.data(), static_cast<DWORD>(buffer_.size()), nullptr, &overlapped_) ||
            GetLastError() == ERROR_IO_PENDING) {
            pending_ = true;  // the event is set either way
            return {};
        }
        return endOfStreamOr("读取程序输出失败");
    }

    // The pipe breaks when every write end has closed: the end of the output, not a failure.
    Status endOfStreamOr(const char* context) {
        if (GetLastError() != ERROR_BROKEN_PIPE) {
            return std::unexpected(lastError(context));
        }
        finished_ = true;
        return {};
    }

    HANDLE pipe_;
    std::string& output_;
    UniqueHandle event_;
    OVERLAPPED overlapped_{};
    std::array<char, 16 * 1024> buffer_{};
    bool pending_ = false;
    bool finished_ = false;
};

std::optional<Clock::time_point> deadlineAfter(std::optional<std::chrono::milliseconds> limit) {
    if (!limit) {
        return std::nullopt;
    }
    return Clock::now() + std::min<std::chrono::milliseconds>(*limit, longestTimeLimit);
}

DWORD millisecondsUntil(std::optional<Clock::time_point> deadline) {
    if (!deadline) {
        return INFINITE;
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<DWORD>(std::clamp<long long>(left, 0, INFINITE - 1));
}

enum class Ending { exited, timedOut };

// Waits until the process has ended and its output is read, or the deadline passes.
Result<Ending> collectOutput(HANDLE process, PipeReader& reader, std::optional<Clock::time_point> deadline) {
    bool exited = false;
    while (!exited || !reader.finished()) {
        std::array<HANDLE, 2> handles{};
        DWORD count = 0;
        if (!reader.finished()) {
            handles[count++] = reader.event();  // first, so that output is read before the end is noticed
        }
        if (!exited) {
            handles[count++] = process;
        }
        const DWORD woken = WaitForMultipleObjects(count, handles.data(), FALSE, millisecondsUntil(deadline));
        if (woken == WAIT_TIMEOUT) {
            return exited ? Ending::exited : Ending::timedOut;
        }
        if (woken >= WAIT_OBJECT_0 + count) {
            return std::unexpected(lastError("等待程序结束失败"));
        }
        if (handles[woken - WAIT_OBJECT_0] == process) {
            exited = true;
            const auto drainDeadline = Clock::now() + drainAfterExit;
            deadline = deadline ? std::min(*deadline, drainDeadline) : drainDeadline;
        } else if (auto status = reader.complete(); !status) {
            return std::unexpected(status.error());
        }
    }
    return Ending::exited;
}

// Ends the process and waits up to ten seconds for it; one that has ended already counts as ended.
Status endProcess(HANDLE process) {
    constexpr DWORD endedWithin = 10'000;
    if (!TerminateProcess(process, 1) && WaitForSingleObject(process, 0) != WAIT_OBJECT_0) {
        return std::unexpected(lastError("结束程序失败"));
    }
    if (WaitForSingleObject(process, endedWithin) != WAIT_OBJECT_0) {
        return std::unexpected(lastError("等待程序结束失败"));
    }
    return {};
}

std::string timeLimitText(std::chrono::milliseconds limit) {
    return "程序运行超过 " + std::to_string(limit.count()) + " 毫秒，已被终止";
}

Result<DWORD> runAndCapture(const ConsoleCommand& command, std::string& output) {
    auto input = openNullDevice(GENERIC_READ);
    if (!input) {
        return std::unexpected(input.error());
    }
    auto pipe = createOutputPipe();
    if (!pipe) {
        return std::unexpected(pipe.error());
    }
    auto process = startProcess(command, {input->get(), pipe->writeEnd.get(), pipe->writeEnd.get()});
    // The child has its own copy now; the pipe reports its end only once every write end is closed.
    pipe->writeEnd.reset();
    if (!process) {
        return std::unexpected(process.error());
    }
    PipeReader reader(pipe->readEnd.get(), output);
    Result<Ending> ending = Ending::exited;
    if (auto started = reader.start(); !started) {
        ending = std::unexpected(started.error());
    } else {
        ending = collectOutput(process->get(), reader, deadlineAfter(command.timeLimit));
    }
    if (!ending || *ending == Ending::timedOut) {
        // The run fails for its own reason either way; a tool that won't end changes nothing of that.
        [[maybe_unused]] const Status ended = endProcess(process->get());
        reader.stop();
        if (!ending) {
            return std::unexpected(ending.error());
        }
        return fail(timeLimitText(*command.timeLimit), ErrorCode::timeout);
    }
    DWORD exitCode = 0;
    if (!GetExitCodeProcess(process->get(), &exitCode)) {
        return std::unexpected(lastError("读取程序退出码失败"));
    }
    return exitCode;
}

class WatchedProcess final : public StartedProcess {
public:
    explicit WatchedProcess(UniqueHandle process) : process_(std::move(process)) {}

    // Looks at the cancellation between short waits rather than through a std::stop_callback: with
    // MinGW's libstdc++ 12, removing a callback that another thread runs at that moment can wait forever.
    Result<std::optional<std::uint32_t>> waitForExit(std::chrono::milliseconds limit,
                                                     std::stop_token cancellation) override {
        constexpr DWORD slice = 20;
        const auto deadline = deadlineAfter(limit);
        for (;;) {
            if (cancellation.stop_requested()) {
                return std::nullopt;
            }
            const DWORD left = millisecondsUntil(deadline);
            const DWORD woken = WaitForSingleObject(process_.get(), std::min(left, slice));
            if (woken == WAIT_OBJECT_0) {
                break;
            }
            if (woken != WAIT_TIMEOUT) {
                return std::unexpected(lastError("等待程序结束失败"));
            }
            if (left <= slice) {
                return std::nullopt;
            }
        }
        DWORD exitCode = 0;
        if (!GetExitCodeProcess(process_.get(), &exitCode)) {
            return std::unexpected(lastError("读取程序退出码失败"));
        }
        return exitCode;
    }

    Status end() override { return endProcess(process_.get()); }

private:
    UniqueHandle process_;
};

// Detached from the console and the process group; out of the job too when the job lets it go, since a
// job that ends its processes with the updater would end the restarted assistant as well.
constexpr DWORD detachedFlags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;

Result<UniqueHandle> createDetached(Launch launch, const StdHandles& stdHandles) {
    launch.creationFlags = detachedFlags | CREATE_BREAKAWAY_FROM_JOB;
    auto process = createProcess(launch, stdHandles);
    if (process) {
        return process;
    }
    launch.creationFlags = detachedFlags;  // the job forbids breaking away
    return createProcess(std::move(launch), stdHandles);
}

}  // namespace

Result<std::unique_ptr<StartedProcess>> startProgram(const ProgramStart& start) {
    auto nullDevice = openNullDevice(GENERIC_READ | GENERIC_WRITE);
    if (!nullDevice) {
        return std::unexpected(nullDevice.error());
    }
    std::vector<std::string> arguments{toUtf8(start.program.wstring())};
    arguments.insert(arguments.end(), start.args.begin(), start.args.end());
    const HANDLE device = nullDevice->get();
    auto process = createDetached({.program = start.program.wstring(),
                                   .commandLine = toWide(buildCommandLine(arguments)),
                                   .creationFlags = 0,
                                   .hidden = false,
                                   .workingDirectory = start.workingDirectory.wstring()},
                                  {device, device, device});
    if (!process) {
        return std::unexpected(process.error());
    }
    return std::make_unique<WatchedProcess>(std::move(*process));
}

Result<std::string> systemToolPath(std::string_view name) {
    auto path = win32::findProgram(toWide(name));
    if (!path) {
        return std::unexpected(path.error());
    }
    return toUtf8(*path);
}

RunResult runConsoleTool(const ConsoleCommand& command) {
    RunResult result;
    const auto exitCode = runAndCapture(command, result.output);
    if (!exitCode) {
        result.status = std::unexpected(exitCode.error());
        return result;
    }
    result.exitCode = *exitCode;
    if (*exitCode != 0) {
        result.status = fail(exitCodeText(*exitCode));
    }
    return result;
}

}  // namespace qorvel::platform
