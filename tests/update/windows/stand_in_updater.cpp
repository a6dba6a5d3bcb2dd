// Stands in for updater.exe: writes what it was started with to "updater-<pid>.txt" in its current
// directory, one item per line: the raw command line, then each argument as the C run-time parsed it.
#include <windows.h>

#include <fstream>
#include <string>
#include <string_view>

namespace {

std::string toUtf8(std::wstring_view wide) {
    const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), nullptr, 0,
                                           nullptr, nullptr);
    std::string text(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length, nullptr,
                        nullptr);
    return text;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const std::string name = "updater-" + std::to_string(GetCurrentProcessId());
    {
        std::ofstream record(name + ".part", std::ios::binary);
        record << toUtf8(GetCommandLineW()) << '\n';
        for (int i = 0; i < argc; ++i) {
            record << toUtf8(argv[i]) << '\n';
        }
    }
    // Renamed when complete, so that the test never reads half a record.
    MoveFileW(std::wstring(name.begin(), name.end()).append(L".part").c_str(),
              std::wstring(name.begin(), name.end()).append(L".txt").c_str());
    return 0;
}
