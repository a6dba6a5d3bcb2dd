#pragma once

#include <windows.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "common/path_text.h"
#include "platform/win32/wide.h"
#include "platform/win32_fixtures.h"
#include "support/temp_folder.h"

namespace qorvel::testing {

// One run of a stand-in tool as it recorded itself.
struct ToolCall {
    std::string tool;
    std::filesystem::path program;  // the file that ran
    std::string commandLine;
    std::vector<std::string> args;
    DWORD processId = 0;
    std::filesystem::path folder;  // the current directory it started in
};

inline std::filesystem::path testProgramFolder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return std::filesystem::path(path).parent_path();
}

inline std::filesystem::path systemFolder() {
    std::wstring path(MAX_PATH, L'\0');
    path.resize(GetSystemDirectoryW(path.data(), static_cast<UINT>(path.size())));
    return path;
}

// Wine's own programs stand in for Windows' there, and the system folder is the test prefix's to change.
inline bool runsUnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A stand-in put where a system program lies; the file it replaced is kept aside and put back.
class PlacedProgram {
public:
    PlacedProgram(const std::filesystem::path& standIn, std::filesystem::path target)
        : target_(std::move(target)), saved_(target_.wstring() + L".qorvel-saved") {
        std::filesystem::create_directories(target_.parent_path());
        // A saved file left by a run that ended early is the original; the file in its place is a stand-in.
        if (!std::filesystem::exists(saved_) && std::filesystem::exists(target_)) {
            std::filesystem::rename(target_, saved_);
        }
        std::filesystem::copy_file(standIn, target_, std::filesystem::copy_options::overwrite_existing);
    }
    ~PlacedProgram() {
        std::error_code ignored;
        std::filesystem::remove(target_, ignored);
        if (std::filesystem::exists(saved_, ignored)) {
            std::filesystem::rename(saved_, target_, ignored);
        }
    }
    PlacedProgram(const PlacedProgram&) = delete;
    PlacedProgram& operator=(const PlacedProgram&) = delete;

private:
    std::filesystem::path target_;
    std::filesystem::path saved_;
};

// Tells Wine's loader to run the file of a program rather than its own built-in one, which it prefers for
// files of the system folder, in every process started meanwhile (the prefix's DllOverrides key, read at
// each process start: an environment variable set here would not reach the children).
class NativeProgramOverride {
public:
    explicit NativeProgramOverride(std::wstring program) : program_(std::move(program)) {
        std::wstring value(64, L'\0');
        DWORD size = static_cast<DWORD>(value.size() * sizeof(wchar_t));
        if (RegGetValueW(HKEY_CURRENT_USER, key, program_.c_str(), RRF_RT_REG_SZ, nullptr, value.data(),
                         &size) == ERROR_SUCCESS) {
            value.resize(wcsnlen(value.c_str(), value.size()));
            previous_ = std::move(value);
        }
        set(L"native");
    }
    ~NativeProgramOverride() {
        if (previous_) {
            set(*previous_);
        } else {
            RegDeleteKeyValueW(HKEY_CURRENT_USER, key, program_.c_str());
        }
    }
    NativeProgramOverride(const NativeProgramOverride&) = delete;
    NativeProgramOverride& operator=(const NativeProgramOverride&) = delete;

private:
    static constexpr const wchar_t* key = L"Software\\Wine\\DllOverrides";

    void set(const std::wstring& value) const {
        RegSetKeyValueW(HKEY_CURRENT_USER, key, program_.c_str(), REG_SZ, value.c_str(),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }

    std::wstring program_;
    std::optional<std::wstring> previous_;
};

// Puts the stand-ins of powershell, net and runas where the assistant starts them from: the Wine prefix's
// system folder, PowerShell in WindowsPowerShell\v1.0 below it, with Wine told to run them.
// Copies of the stand-ins also lie in a folder put first on PATH, as a program a user planted there would:
// a run of one of them shows in the record by its path. Only under Wine (see runsUnderWine).
class StandInTools {
public:
    StandInTools()
        : folder_("qorvel-standin"),
          folderVariable_(L"QORVEL_STANDIN_DIR", folder_.path().wstring()),
          path_(L"PATH", plantedFolder().wstring() + L";" + currentValue(L"PATH")) {
        std::filesystem::create_directories(plantedFolder());
        for (const char* tool : {"net", "runas", "powershell"}) {
            std::filesystem::copy_file(standIn(tool), plantedFolder() / (std::string(tool) + ".exe"));
            placed_.push_back(std::make_unique<PlacedProgram>(standIn(tool), systemPlace(tool)));
            overrides_.push_back(std::make_unique<NativeProgramOverride>(win32::toWide(tool) + L".exe"));
        }
    }

    // Answers per tool: {"powershell": [answer, ...], ...}; see the stand-in's source for the fields.
    void script(const nlohmann::json& answers) const { folder_.write("script.json", answers.dump()); }

    [[nodiscard]] std::vector<ToolCall> calls() const {
        std::vector<ToolCall> calls;
        std::ifstream in(folder_.path() / "calls.jsonl");
        for (std::string line; std::getline(in, line);) {
            const auto call = nlohmann::json::parse(line);
            calls.push_back({call.at("tool"), pathFromUtf8(call.at("program").get<std::string>()),
                             call.at("commandLine"), call.at("args"), call.at("processId"),
                             pathFromUtf8(call.at("folder").get<std::string>())});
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

    // The programs that ran from elsewhere than the tool's place in the system folder.
    [[nodiscard]] std::vector<std::filesystem::path> runsOutsideTheSystemFolder() const {
        std::vector<std::filesystem::path> outside;
        for (const ToolCall& call : calls()) {
            if (!std::filesystem::equivalent(call.program, systemPlace(call.tool))) {
                outside.push_back(call.program);
            }
        }
        return outside;
    }

    // Where the system keeps the tool.
    [[nodiscard]] static std::filesystem::path systemPlace(const std::string& tool) {
        const auto folder =
            tool == "powershell" ? systemFolder() / "WindowsPowerShell" / "v1.0" : systemFolder();
        return folder / (tool + ".exe");
    }

private:
    static std::wstring currentValue(const wchar_t* name) {
        std::wstring value(32767, L'\0');
        value.resize(GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size())));
        return value;
    }

    static std::filesystem::path standIn(const char* tool) {
        return testProgramFolder() / "standin-tools" / (std::string(tool) + ".exe");
    }

    [[nodiscard]] std::filesystem::path plantedFolder() const { return folder_.path() / "planted"; }

    TempFolder folder_;
    ScopedEnvironmentVariable folderVariable_;
    ScopedEnvironmentVariable path_;
    std::vector<std::unique_ptr<PlacedProgram>> placed_;
    std::vector<std::unique_ptr<NativeProgramOverride>> overrides_;
};

// A tool's answer: its output (written in GBK when `gbk`), exit code and time taken.
inline nlohmann::json toolAnswer(const std::string& output, int exitCode = 0, bool gbk = false,
                                 int sleepMs = 0) {
    return {
        {"output", output}, {"exitCode", exitCode}, {"encoding", gbk ? "gbk" : "utf8"}, {"sleepMs", sleepMs}};
}

// PowerShell's answer in the encoding its script asks for, or in GBK when it does not ask.
inline nlohmann::json consoleAnswer(const std::string& output) {
    return {{"output", output}, {"exitCode", 0}, {"encoding", "console"}, {"sleepMs", 0}};
}

}  // namespace qorvel::testing
