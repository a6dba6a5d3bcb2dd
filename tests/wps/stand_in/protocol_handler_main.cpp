// Stands in for WPS Office's handler of the "ksowpscloudsvr" URL protocol:
//   stand_in_protocol_handler <folder> <relay program or ""> <launch URL>
// Writes the launch URL to <folder>/launch-url.txt and starts the relay program, if one is given, with the
// folder, without waiting for it.

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) {
        return 2;
    }
    const std::wstring folder = argv[1];
    const std::wstring relay = argv[2];
    std::ofstream(std::filesystem::path(folder) / L"launch-url.txt", std::ios::binary)
        << std::string(argv[3], argv[3] + wcslen(argv[3]));
    if (relay.empty()) {
        return 0;
    }
    std::wstring commandLine = L"\"" + relay + L"\" \"" + folder + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(relay.c_str(), commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &startup, &process)) {
        return 1;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return 0;
}
