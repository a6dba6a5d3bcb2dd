// Takes the place of a Windows console tool (built as powershell.exe, net.exe and runas.exe) in the
// tests. The folder named by QORVEL_STANDIN_DIR holds the test's script and receives the record:
//   script.json  {"net": [answer, ...], ...}; the n-th run of a tool gives its n-th answer, the last one
//                then stays. An answer: {"output": text, "encoding": name, "exitCode": n, "sleepMs": n}.
//                The encoding: "utf8" (the default), "gbk" (code page 936, as Chinese Windows tools
//                write; characters it lacks become '?'), or "console": UTF-8 when the PowerShell script
//                sets the console's output encoding to it, else GBK, as Windows PowerShell does.
//   calls.jsonl  one line per run: {"tool", "program" (the file that ran), "commandLine" (as the tool
//                got it), "args" (as the C run-time parses them, program name left out), "processId",
//                "folder" (the current directory it started in)}.
// Run as powershell without -NoProfile, it first prints what a user's profile might.
#include <windows.h>

#include <algorithm>
#include <cctype>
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

std::filesystem::path currentFolder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetCurrentDirectoryW(static_cast<DWORD>(path.size()), path.data()));
    return path;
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

constexpr std::string_view profileNoise = "加载个人及系统配置文件用了 1234 毫秒。\r\n欢迎回来！\r\n";
constexpr std::string_view asksForUtf8 = "[Console]::OutputEncoding = [System.Text.Encoding]::UTF8";

bool hasArgument(const nlohmann::json& args, std::string_view wanted) {
    return std::ranges::any_of(args, [wanted](const nlohmann::json& arg) {
        const std::string text = arg.get<std::string>();
        return std::ranges::equal(text, wanted, [](char a, char b) {
            return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        });
    });
}

bool writesUtf8(const nlohmann::json& answer, const nlohmann::json& call) {
    const std::string encoding = answer.value("encoding", "utf8");
    if (encoding == "console") {
        return std::ranges::any_of(call["args"], [](const nlohmann::json& arg) {
            return arg.get<std::string>().find(asksForUtf8) != std::string::npos;
        });
    }
    return encoding != "gbk";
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

    nlohmann::json call{{"tool", tool},
                        {"program", toUtf8(ownPath().wstring())},
                        {"commandLine", toUtf8(GetCommandLineW())},
                        {"args", nlohmann::json::array()},
                        {"processId", GetCurrentProcessId()},
                        {"folder", toUtf8(currentFolder().wstring())}};
    for (int i = 1; i < argc; ++i) {
        call["args"].push_back(toUtf8(argv[i]));
    }
    const auto record = folder / "calls.jsonl";
    const nlohmann::json answer = answerFor(folder, tool, runsSoFar(record, tool));
    std::ofstream(record, std::ios::app) << call.dump() << '\n';

    std::string output = answer.value("output", "");
    if (tool == "powershell" && !hasArgument(call["args"], "-NoProfile")) {
        output.insert(0, profileNoise);
    }
    writeOut(writesUtf8(answer, call) ? output : inCodePage(output, 936));
    Sleep(answer.value("sleepMs", 0U));
    return answer.value("exitCode", 0);
}
