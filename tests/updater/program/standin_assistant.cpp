// The assistant's stand-in for the updater's tests. Every start appends "started <pid>" to standin.log in
// the working directory, then does what its first argument, or else standin-mode.txt there, says:
//   wait      sleeps for a minute at most (the test or taskkill ends it)
//   exit N    ends at once with exit code N
//   fail N    ends with exit code N after three seconds, within the updater's watch
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string modeFromFile() {
    std::ifstream file("standin-mode.txt");
    std::string mode;
    std::getline(file, mode);
    return mode.empty() ? "wait" : mode;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::ofstream("standin.log", std::ios::app) << "started " << GetCurrentProcessId() << "\n";
    std::string mode;
    if (argc > 1) {
        for (const wchar_t* c = argv[1]; *c != L'\0'; ++c) {
            mode.push_back(static_cast<char>(*c));
        }
    } else {
        mode = modeFromFile();
    }
    if (mode.starts_with("exit ")) {
        return std::atoi(mode.c_str() + 5);
    }
    if (mode.starts_with("fail ")) {
        constexpr DWORD failAfter = 3'000;
        Sleep(failAfter);
        return std::atoi(mode.c_str() + 5);
    }
    constexpr DWORD longestWait = 60'000;
    Sleep(longestWait);
    return 0;
}
