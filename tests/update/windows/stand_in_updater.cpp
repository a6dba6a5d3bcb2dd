// Stands in for updater.exe: writes what it was started with to "updater-<pid>.txt" in its current
// directory, one item per line: the raw command line, then each argument as the C run-time parsed it.
#include <windows.h>

#include <fstream>
#include <string>

#include "platform/win32/wide.h"

using qorvel::win32::toUtf8;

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
