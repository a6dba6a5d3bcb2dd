/*
 * Drives the setup and its uninstaller from tests and looks at the results. Both silent runs build
 * a command line and go through runToEnd, which waits and passes on the exit code. The other
 * functions find the shortcut, the data folder and the log, or inspect a running process or a
 * program file. Most report failure as an empty result instead of throwing, so callers have to
 * check for it.
 */
#include "setup/setup_runs.h"

#include <shlobj.h>

#include <cstring>
#include <random>

#include "platform/win32/wide.h"
#include "support/read_file.h"

namespace qorvel::testing {
namespace {

namespace fs = std::filesystem;

// An empty path means the folder could not be found. The buffer is freed on failure too, as the
// API requires; freeing null does nothing.
fs::path knownFolder(const KNOWNFOLDERID& id) {
    PWSTR path = nullptr;
    fs::path folder;
    if (SHGetKnownFolderPath(id, 0, nullptr, &path) == S_OK) {
        folder = path;
    }
    CoTaskMemFree(path);
    return folder;
}

}  // namespace

// The command line is taken by value because CreateProcessW may write into the buffer it is given.
// When the limit passes, the result is empty and the process keeps running; only its handles are
// closed.
std::optional<DWORD> runToEnd(std::wstring commandLine, std::chrono::milliseconds limit) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        return std::nullopt;
    }
    CloseHandle(process.hThread);
    std::optional<DWORD> exitCode;
    if (WaitForSingleObject(process.hProcess, static_cast<DWORD>(limit.count())) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        exitCode = code;
    }
    CloseHandle(process.hProcess);
    return exitCode;
}

// The setup takes /D= unquoted and last, blanks and all.
std::optional<DWORD> runSilentSetup(const fs::path& setup, const fs::path& folder) {
    using namespace std::chrono_literals;
    return runToEnd(L"\"" + setup.wstring() + L"\" /S /D=" + folder.wstring(), 180s);
}

std::optional<DWORD> runSilentUninstall(const fs::path& folder, bool purge) {
    using namespace std::chrono_literals;
    // Running from a copy leaves the original free to be deleted, as Windows will not delete a
    // running program. The random number keeps runs from meeting on one file name.
    const fs::path copy =
        fs::temp_directory_path() / ("qorvel-uninstall-" + std::to_string(std::random_device{}()) + ".exe");
    fs::copy_file(folder / "uninstall.exe", copy);
    // `_?=` comes last and unquoted, because the uninstaller takes the whole rest of the line as
    // the folder.
    auto exitCode = runToEnd(
        L"\"" + copy.wstring() + L"\" /S" + (purge ? L" /PURGE" : L"") + L" _?=" + folder.wstring(), 180s);
    std::error_code ignored;
    fs::remove(copy, ignored);
    return exitCode;
}

fs::path startMenuShortcut(const std::wstring& productName) {
    return knownFolder(FOLDERID_Programs) / (productName + L".lnk");
}

fs::path localAppData() {
    return knownFolder(FOLDERID_LocalAppData);
}

fs::path programOf(DWORD processId) {
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (process == nullptr) {
        return {};
    }
    std::wstring path(MAX_PATH * 4, L'\0');
    // In: the room in the buffer. Out: the length without the terminator. A failed query sets it
    // to 0, which yields an empty path.
    auto size = static_cast<DWORD>(path.size());
    if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) {
        size = 0;
    }
    CloseHandle(process);
    path.resize(size);
    return path;
}

// Reads the headers only, with a size check before each copy. A 32-bit program gives false, since
// its optional header has another magic. True means that a table is present, not that the
// signature is valid.
bool hasCertificateTable(const fs::path& program) {
    const std::string bytes = readFile(program);
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) {
        return false;
    }
    IMAGE_DOS_HEADER dos{};
    std::memcpy(&dos, bytes.data(), sizeof(dos));
    const auto at = static_cast<std::size_t>(dos.e_lfanew);
    if (dos.e_magic != IMAGE_DOS_SIGNATURE || at + sizeof(IMAGE_NT_HEADERS64) > bytes.size()) {
        return false;
    }
    IMAGE_NT_HEADERS64 nt{};
    std::memcpy(&nt, bytes.data() + at, sizeof(nt));
    return nt.Signature == IMAGE_NT_SIGNATURE && nt.OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC &&
           nt.OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_SECURITY].Size > 0;
}

fs::path setupLogFile() {
    return fs::temp_directory_path() / "qorvel-office-setup.log";
}

std::string setupLog() {
    const std::string bytes = readFile(setupLogFile());
    // The log is read as UTF-16, two bytes to a character; an odd last byte is dropped. A leading
    // byte order mark is removed so that it does not end up in the text.
    std::wstring text(bytes.size() / 2, L'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * sizeof(wchar_t));
    if (text.starts_with(L'\xFEFF')) {
        text.erase(0, 1);
    }
    return win32::toUtf8(text);
}

}  // namespace qorvel::testing
