#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "platform/win32_fixtures.h"
#include "support/temp_folder.h"

namespace qorvel::testing {

// One run of a stand-in tool as it recorded itself.
struct ToolCall {
    std::string tool;
    std::string commandLine;
    std::vector<std::string> args;
};

inline std::filesystem::path testProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

// Puts the stand-ins of powershell, net and runas first on this process's PATH (children inherit it)
// and gives them a folder for their script and their record.
class StandInTools {
public:
    StandInTools()
        : folder_("qorvel-standin"),
          folderVariable_(L"QORVEL_STANDIN_DIR", folder_.path().wstring()),
          path_(L"PATH", (testProgramFolder() / "standin-tools").wstring() + L";" + currentPath()) {}

    // Answers per tool: {"powershell": [answer, ...], ...}; see the stand-in's source for the fields.
    void script(const nlohmann::json& answers) const { folder_.write("script.json", answers.dump()); }

    [[nodiscard]] std::vector<ToolCall> calls() const {
        std::vector<ToolCall> calls;
        std::ifstream in(folder_.path() / "calls.jsonl");
        for (std::string line; std::getline(in, line);) {
            const auto call = nlohmann::json::parse(line);
            calls.push_back({call.at("tool"), call.at("commandLine"), call.at("args")});
        }
        return calls;
    }

    [[nodiscard]] std::vector<std::string> toolsRun() const {
        std::vector<std::string> tools;
        for (const ToolCall& call : calls()) {
            tools.push_back(call.tool);
        }
        return tools;
    }

private:
    static std::wstring currentPath() {
        std::wstring path(32767, L'\0');
        path.resize(GetEnvironmentVariableW(L"PATH", path.data(), static_cast<DWORD>(path.size())));
        return path;
    }

    TempFolder folder_;
    ScopedEnvironmentVariable folderVariable_;
    ScopedEnvironmentVariable path_;
};

// A tool's answer: its output (written in GBK when `gbk`), exit code and time taken.
inline nlohmann::json toolAnswer(const std::string& output, int exitCode = 0, bool gbk = false,
                                 int sleepMs = 0) {
    return {{"output", output}, {"exitCode", exitCode}, {"gbk", gbk}, {"sleepMs", sleepMs}};
}

}  // namespace qorvel::testing
