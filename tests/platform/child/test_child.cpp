// A console program for the process tests. Its first argument picks what it does:
//   args                 prints each argument as the C run-time parsed it, each ended by a NUL byte
//   interleave N CODE    writes N lines to standard output and standard error in turn, exits with CODE
//   flood BYTES          writes BYTES bytes to standard output and as many to standard error
//   sleep MS             prints its process id, then sleeps
//   stdin                reads standard input and prints how many bytes came before its end
//   whoami               prints the path of its own executable
//   inherited HANDLE     prints "yes" when HANDLE (hex) is a handle of this process, else "no"
//   cwd                  prints its current directory
//   orphan MS            starts "sleep MS" on its own standard handles, prints that child's id, exits
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/win32/wide.h"

namespace {

using qorvel::win32::toUtf8;

void write(DWORD stream, std::string_view text) {
    DWORD written = 0;
    WriteFile(GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

unsigned long number(const wchar_t* text, int base = 10) {
    return std::wcstoul(text, nullptr, base);
}

int printArguments(int argc, wchar_t** argv) {
    for (int i = 2; i < argc; ++i) {
        write(STD_OUTPUT_HANDLE, toUtf8(argv[i]) + '\0');
    }
    return 0;
}

int interleave(unsigned long lines, int exitCode) {
    for (unsigned long i = 1; i <= lines; ++i) {
        write(STD_OUTPUT_HANDLE, "out" + std::to_string(i) + "\n");
        write(STD_ERROR_HANDLE, "err" + std::to_string(i) + "\n");
    }
    return exitCode;
}

int flood(unsigned long bytes) {
    const std::string block(4096, 'x');
    for (unsigned long sent = 0; sent < bytes; sent += block.size()) {
        write(STD_OUTPUT_HANDLE, block);
        write(STD_ERROR_HANDLE, block);
    }
    return 0;
}

int sleepAfterPid(unsigned long milliseconds) {
    write(STD_OUTPUT_HANDLE, std::to_string(GetCurrentProcessId()) + "\n");
    Sleep(milliseconds);
    return 0;
}

int countStdin() {
    unsigned long total = 0;
    char buffer[256];
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), buffer, sizeof buffer, &got, nullptr) && got > 0) {
        total += got;
    }
    write(STD_OUTPUT_HANDLE, std::to_string(total));
    return 0;
}

int whoami() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    write(STD_OUTPUT_HANDLE, toUtf8(std::wstring_view(path, length)));
    return 0;
}

// Sets the parent's event through the handle value, which only an inherited handle lets it do: a handle of
// the child's own that happens to have the same value (its console's) is no event.
int isInherited(unsigned long long value) {
    const bool inherited = SetEvent(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(value))) != FALSE;
    write(STD_OUTPUT_HANDLE, inherited ? "yes" : "no");
    return 0;
}

int printCurrentDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetCurrentDirectoryW(MAX_PATH, path);
    write(STD_OUTPUT_HANDLE, toUtf8(std::wstring_view(path, length)));
    return 0;
}

int startOrphan(const wchar_t* milliseconds) {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring commandLine = std::wstring(L"child sleep ") + milliseconds;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(path, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
        return 1;
    }
    write(STD_ERROR_HANDLE, "orphan " + std::to_string(info.dwProcessId) + "\n");
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return 0;
}

// Whether the child got a console window: "window" or "none".
int consoleWindow() {
    write(STD_OUTPUT_HANDLE, GetConsoleWindow() != nullptr ? "window" : "none");
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::wstring_view mode = argc > 1 ? argv[1] : L"";
    if (mode == L"args") {
        return printArguments(argc, argv);
    }
    if (mode == L"interleave" && argc == 4) {
        return interleave(number(argv[2]), static_cast<int>(number(argv[3])));
    }
    if (mode == L"flood" && argc == 3) {
        return flood(number(argv[2]));
    }
    if (mode == L"sleep" && argc == 3) {
        return sleepAfterPid(number(argv[2]));
    }
    if (mode == L"stdin") {
        return countStdin();
    }
    if (mode == L"whoami") {
        return whoami();
    }
    if (mode == L"inherited" && argc == 3) {
        return isInherited(std::wcstoull(argv[2], nullptr, 16));
    }
    if (mode == L"cwd") {
        return printCurrentDirectory();
    }
    if (mode == L"console") {
        return consoleWindow();
    }
    if (mode == L"orphan" && argc == 3) {
        return startOrphan(argv[2]);
    }
    write(STD_ERROR_HANDLE, "unknown mode\n");
    return 100;
}
