// Takes the place of a Windows console tool (built as powershell.exe, net.exe and runas.exe) in the
// tests. The folder named by QORVEL_STANDIN_DIR holds the test's script and receives the record:
//   script.json  {"net": [answer, ...], ...}; the n-th run of a tool gives its n-th answer, the last one
//                then stays. An answer: {"output": text, "gbk": bool, "exitCode": n, "sleepMs": n}; with
//                "gbk" the output is written in code page 936, as Chinese Windows tools write it.
//   calls.jsonl  one line per run: {"tool", "commandLine" (as the tool got it), "args" (as the C
//                run-time parses them, program name left out)}.
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/win32/wide.h"

namespace {

using qorvel::win32::toUtf8;

std::string inCodePage(const std::string& utf8, UINT codePage) {
    const int wideLength =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(wideLength), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(), wideLength);
    const int length =
        WideCharToMultiByte(codePage, 0, wide.data(), wideLength, nullptr, 0, nullptr, nullptr);
    std::string bytes(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(codePage, 0, wide.data(), wideLength, bytes.data(), length, nullptr, nullptr);
    return bytes;
}

std::filesystem::path ownPath() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path;
}

int runsSoFar(const std::filesystem::path& record, const std::string& tool) {
    int runs = 0;
    std::ifstream in(record);
    for (std::string line; std::getline(in, line);) {
        runs += nlohmann::json::parse(line).value("tool", "") == tool ? 1 : 0;
    }
    return runs;
}

nlohmann::json answerFor(const std::filesystem::path& folder, const std::string& tool, int run) {
    std::ifstream in(folder / "script.json");
    const auto script = nlohmann::json::parse(in, nullptr, false);
    if (script.is_discarded() || !script.contains(tool) || script[tool].empty()) {
        return nlohmann::json::object();
    }
    const auto& answers = script[tool];
    return answers[std::min<std::size_t>(static_cast<std::size_t>(run), answers.size() - 1)];
}

void writeOut(std::string_view bytes) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
              nullptr);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const wchar_t* folderVariable = _wgetenv(L"QORVEL_STANDIN_DIR");
    if (folderVariable == nullptr) {
        return 99;
    }
    const std::filesystem::path folder(folderVariable);
    const std::string tool = toUtf8(ownPath().stem().wstring());

    nlohmann::json call{
        {"tool", tool}, {"commandLine", toUtf8(GetCommandLineW())}, {"args", nlohmann::json::array()}};
    for (int i = 1; i < argc; ++i) {
        call["args"].push_back(toUtf8(argv[i]));
    }
    const auto record = folder / "calls.jsonl";
    const nlohmann::json answer = answerFor(folder, tool, runsSoFar(record, tool));
    std::ofstream(record, std::ios::app) << call.dump() << '\n';

    const std::string output = answer.value("output", "");
    writeOut(answer.value("gbk", false) ? inCodePage(output, 936) : output);
    Sleep(answer.value("sleepMs", 0U));
    return answer.value("exitCode", 0);
}
